#!/usr/bin/env bash
# Gate: every test binary whole. ctest runs each test case in a process of
# its own, which hides state that one case leaves behind for the next. Here
# each GoogleTest binary of the host build (build/) runs as one process with
# all its cases: once in its own order, then shuffled with each seed of
# SHUFFLE_SEEDS (default "1 2 3 4 5"). A failing case, a crash or a run that
# has not ended after SHUFFLE_TIMEOUT seconds (default 60) fails the gate; the
# report names the binary, the order and the command that repeats the run.
# After a hang the binary's remaining orders are not run (each would hang
# again and only cost time). Logs: build/shuffle/<binary>.<order>.log.
source "$(dirname "$0")/lib.sh"
seeds=${SHUFFLE_SEEDS:-1 2 3 4 5}
timeout=${SHUFFLE_TIMEOUT:-60}

gate_configure build -DTOUCH_WERROR=ON
gate_build build
if ! gate_tree_has_tests; then
  gate_say "no test areas in the tree yet: nothing to run"
  exit 0
fi

# The GoogleTest binaries that ctest knows, with the working directory and
# environment ctest gives their cases: "<binary>\t<directory>\t<VAR=value ...>".
list_binaries() {
  ctest --test-dir build --show-only=json-v1 | python3 -c '
import json, sys
seen = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if len(command) < 2 or not any(a.startswith("--gtest_filter=") for a in command[1:]):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    seen.setdefault(command[0], (props.get("WORKING_DIRECTORY", "."), " ".join(props.get("ENVIRONMENT", []))))
for binary, (directory, environment) in seen.items():
    print(binary, directory, environment, sep="\t")
'
}
mapfile -t binaries < <(list_binaries)
((${#binaries[@]})) || gate_fail "ctest lists no GoogleTest binary in build/"

logs=$GATE_ROOT/build/shuffle
rm -rf "$logs"
mkdir -p "$logs"

# run_binary <binary> <directory> <environment>: every order of one binary, one
# after the other (two orders at once could meet in the same named objects).
# Writes one line per failed order to <log dir>/<name>.failed.
run_binary() {
  local binary=$1 directory=$2 environment=$3
  local name
  name=$(basename "$binary")
  local order
  for order in whole $seeds; do
    local args=() label=$order
    if [[ $order != whole ]]; then
      args=(--gtest_shuffle --gtest_random_seed="$order")
      label="seed $order"
    fi
    local log=$logs/$name.${order}.log
    local rc=0
    # shellcheck disable=SC2086 # the environment is a list of VAR=value words
    (cd "$directory" && env $environment timeout -k 5 "$timeout" "$binary" "${args[@]}") >"$log" 2>&1 || rc=$?
    ((rc == 0)) && continue
    # the case that was running: its RUN line has no OK or FAILED line yet
    local running why
    running=$(awk '/^\[ RUN      \]/ {t = $4} /^\[       OK \]|^\[  FAILED  \]/ {if ($4 == t) t = ""} END {print t}' "$log")
    if ((rc == 124 || rc == 137)); then
      why="no end within ${timeout}s${running:+, in $running}"
    elif ((rc > 128)); then
      why="killed by signal $((rc - 128))${running:+, in $running}"
    else
      local failed
      failed=$(awk '/^\[  FAILED  \]/ && $4 ~ /\./ && !seen[$4]++ {sub(/,$/, "", $4); printf "%s%s", sep, $4; sep = ", "}' "$log")
      why="exit $rc${failed:+, failed: $failed}"
    fi
    local rerun
    rerun="(cd $(realpath --relative-to="$GATE_ROOT" "$directory") && $environment"
    rerun+=" $(realpath --relative-to="$directory" "$binary")${args[*]:+ ${args[*]}})"
    printf '%s (%s): %s\n    rerun: %s\n    log: %s\n' "$name" "$label" "$why" "$rerun" \
      "${log#"$GATE_ROOT"/}" >>"$logs/$name.failed"
    if ((rc == 124 || rc == 137)); then
      echo "    (the orders after this hang were not run)" >>"$logs/$name.failed"
      return 0
    fi
  done
}
export -f run_binary
export logs seeds timeout GATE_ROOT

gate_say "${#binaries[@]} binaries, each whole and shuffled with seeds: $seeds"
printf '%s\n' "${binaries[@]}" | tr '\t' '\0' | tr '\n' '\0' |
  xargs -0 -n 3 -P "$JOBS" bash -c 'run_binary "$1" "$2" "$3"' _

failures=("$logs"/*.failed)
if [[ -e ${failures[0]} ]]; then
  cat "${failures[@]}" >&2
  gate_fail "$(cat "${failures[@]}" | grep -c '^[^ ]') failed run(s) in ${#failures[@]} of ${#binaries[@]} binaries (shown above)"
fi
gate_say "every binary passes whole and shuffled (seeds $seeds)"
