#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the host build's tests,
# then the quality gates (scripts/gates/<gate>.sh, each runnable alone).
# Exits non-zero on any failure.
#   TOUCH_GATES="subset asan"   run only these gates (TOUCH_GATES=none: no gate)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

scripts/build.sh
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

# Cheapest first, so a broken subset or fuzz finding shows within minutes.
# A gate that cannot run on this machine exits 77 and says why: it counts as
# skipped, never as passed.
gates=${TOUCH_GATES:-subset shuffle slurm soak fuzz asan tsan arm}
[[ $gates == none ]] && gates=""
passed=0
failed=0
skipped=0
summary=()
for gate in $gates; do
  echo "==== gate $gate"
  start=$SECONDS
  status=0
  GATE_NAME=$gate "scripts/gates/$gate.sh" || status=$?
  if ((status == 0)); then
    passed=$((passed + 1))
    summary+=("gate $gate: passed ($((SECONDS - start))s)")
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    summary+=("gate $gate: SKIPPED, it cannot run here (the reason is above)")
  else
    failed=$((failed + 1))
    summary+=("gate $gate: FAILED ($((SECONDS - start))s)")
  fi
done
printf '%s\n' "${summary[@]}"
echo "gates: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
