#!/usr/bin/env bash
# Gate: fuzzing. Builds the libFuzzer targets of fuzz/ with clang (address +
# undefined-behaviour sanitizers, coverage) into build-fuzz and runs each for
# FUZZ_SECONDS (default 15) from its seed corpus fuzz/corpus/<name>/. A crash,
# a sanitizer report, a leak, an input that runs longer than FUZZ_TIMEOUT
# seconds (default 10) or a target that cannot start fails the gate. New
# inputs found during the run are kept in build-fuzz/, never in the repository;
# a failing input is kept as build-fuzz/artifacts/<name>/crash-... and shown.
source "$(dirname "$0")/lib.sh"
seconds=${FUZZ_SECONDS:-15}
timeout=${FUZZ_TIMEOUT:-10}

export CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++}
gate_configure build-fuzz -DTOUCH_FUZZ=ON -DTOUCH_BUILD_TESTS=OFF -DTOUCH_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
# Only what the fuzz targets link: the rest of the project is built by the other gates.
gate_build build-fuzz touch_fuzzers

mapfile -t targets < <(grep -v '^$' build-fuzz/fuzzers.txt || true)
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  [[ " ${targets[*]} " == *" $name "* ]] || gate_say "not built yet: $name (its code is not in the tree)"
done
if ((${#targets[@]} == 0)); then
  gate_say "no fuzz target is built yet: nothing to run"
  exit 0
fi

export ASAN_OPTIONS="detect_leaks=1:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for name in "${targets[@]}"; do
  work=build-fuzz/work/$name
  artifacts=build-fuzz/artifacts/$name
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  log=$work/fuzz.log
  gate_say "fuzz_$name: ${seconds}s from $(ls "fuzz/corpus/$name" | wc -l) seeds"
  # The first corpus folder receives new inputs; the seeds are only read.
  if build-fuzz/bin/"fuzz_$name" -max_total_time="$seconds" -timeout="$timeout" \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | sed "s/^/[fuzz] fuzz_$name: /"
  else
    tail -n 60 "$log" >&2
    ls "$artifacts"/* 2>/dev/null | sed 's/^/failing input: /' >&2 || true
    failed+=("$name")
  fi
done
((${#failed[@]} == 0)) || gate_fail "fuzz target(s) failed: ${failed[*]} (output and failing inputs above)"
gate_say "${#targets[@]} fuzz target(s) ran ${seconds}s each without a finding"
