# Shared by the gate scripts (sourced, not run). Each gate is one script in
# this folder that exits 0 when the gate holds and otherwise prints
# "GATE FAILED: <gate>: <why>" and exits non-zero.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
GATE_ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
GATE_NAME=${GATE_NAME:-$(basename "$0" .sh)}

gate_say() { echo "[$GATE_NAME] $*"; }

gate_fail() {
  echo "GATE FAILED: $GATE_NAME: $*" >&2
  exit 1
}

# gate_configure <build-dir> <cmake args...>: configures quietly; the full
# output is shown only when configuring fails.
gate_configure() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  if ! cmake -S "$GATE_ROOT" -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    gate_fail "cmake could not configure $dir"
  fi
  rm -f "$log"
}

# gate_build <build-dir> [targets...]: builds quietly; on failure shows the
# compiler's messages (the build log without its progress lines).
gate_build() {
  local dir=$1
  shift
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  local log=$dir/gate-build.log
  local start=$SECONDS
  if ! cmake --build "$dir" -j "$JOBS" "${targets[@]}" >"$log" 2>&1; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" >&2 || true
    gate_fail "the build in $dir failed (full log: $log)"
  fi
  gate_say "built $dir in $((SECONDS - start))s"
}

# gate_read_flags [-DTOOLCHAIN=<file>]: what the build defines for the driver
# and, with a toolchain, that toolchain's compiler, flags, triple and emulator,
# as "<KIND> <value>" lines (scripts/gates/driver_flags.cmake).
gate_read_flags() { cmake -DROOT="$GATE_ROOT" "$@" -P "$GATE_ROOT/scripts/gates/driver_flags.cmake"; }

# gate_pick <kind> <lines...>: the values of one kind of those lines.
gate_pick() {
  local kind=$1
  shift
  local line
  for line in "$@"; do [[ $line == "$kind "* ]] && echo "${line#"$kind "}"; done
  return 0
}

# gate_tree_has_tests: true when some test area exists (tests/<area>/CMakeLists.txt).
gate_tree_has_tests() {
  compgen -G "$GATE_ROOT/tests/*/CMakeLists.txt" >/dev/null
}

# gate_ctest <build-dir> <ctest args...>: runs the suite; fails unless at
# least one test ran and all passed.
gate_ctest() {
  local dir=$1
  shift
  if ! ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@"; then
    gate_fail "tests failed in $dir (see the output above)"
  fi
}

# gate_sanitized_suite <build-dir> <sanitizers>: builds the whole project with
# -fsanitize=<sanitizers> and runs every test. The sanitizers write their
# reports into one folder (log_path), so a report from any process - a test
# case, a helper it started, a death-test child - fails the gate even when
# the test itself passed.
gate_sanitized_suite() {
  local dir=$1 sanitizers=$2
  gate_configure "$dir" -DTOUCH_SANITIZE="$sanitizers" -DTOUCH_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
  gate_build "$dir"

  local reports=$GATE_ROOT/$dir/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  # A fault (SIGSEGV, SIGBUS) is left to crash its process, which fails its
  # test by itself: the host layer's register pages fault on purpose, and
  # death tests check that a stray register access stops at once.
  local common="log_path=$reports/report:print_summary=1:handle_segv=0:handle_sigbus=0"
  export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
  export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="$common"
  export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1"

  if ! gate_tree_has_tests; then
    gate_say "no test areas in the tree yet: the sanitized build compiled, nothing to run"
    return 0
  fi
  # GCC 12's thread sanitizer cannot place its shadow memory when the kernel
  # randomises mmap with more than 28 bits; without randomisation it can.
  local launcher=()
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
  if [[ $sanitizers == *thread* ]] && ((bits > 28)); then
    gate_say "vm.mmap_rnd_bits is $bits: running the tests without address randomisation"
    launcher=(setarch "$(uname -m)" -R)
  fi
  local ctest_ok=1
  "${launcher[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" || ctest_ok=0

  if compgen -G "$reports/report*" >/dev/null; then
    local f
    for f in "$reports"/report*; do
      echo "---- $f" >&2
      cat "$f" >&2
    done
    gate_fail "$(ls "$reports" | wc -l) sanitizer report(s), shown above"
  fi
  ((ctest_ok)) || gate_fail "tests failed in $dir (see the output above)"
  gate_say "clean: every test passed, no sanitizer report"
}
