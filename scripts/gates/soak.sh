#!/usr/bin/env bash
# The soak gate: a campaign of SOAK_SEEDS seeds (default 1..16), each
# SOAK_HOURS virtual hours (default 1) of random use and faults, run by
# `touchsim soak` against the host build's TOUCH.dll with every invariant
# checked, JOBS seeds at once. A seed that fails is shrunk to a small
# scenario; the campaign's table, printed whole, shows each failure's
# message and its shrunk scenario (written to build/soak/, with the stroke
# files it plays, for `build/bin/touchsim build/soak/seed-N.scn`). The JSON
# lines of every seed and the totals go to build/soak/campaign.jsonl.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seeds=${SOAK_SEEDS:-1..16}
hours=${SOAK_HOURS:-1}

gate_configure build -DTOUCH_WERROR=ON
gate_build build touchsim_tool touch_dll

out=$GATE_ROOT/build/soak
rm -rf "$out"
mkdir -p "$out"
gate_say "touchsim soak --seeds $seeds --hours $hours -j $JOBS"
status=0
CE_DEBUG_QUIET=1 build/bin/touchsim soak --seeds "$seeds" --hours "$hours" -j "$JOBS" \
  --strokes sim/scenarios --out "$out" --json "$out/campaign.jsonl" || status=$?
((status == 0)) || gate_fail "the soak campaign failed (exit $status): the failures and their shrunk scenarios are above, the files in ${out#"$GATE_ROOT"/}"
gate_say "every seed passed"
