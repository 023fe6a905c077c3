#!/usr/bin/env bash
# Gate: the ARMv5TE side, in three steps.
#
# 1. The main ID read of the target build. Its twin for the GNU assembler,
#    src/drivers/touch/ac97/arm/read_main_id_gnu.s, is assembled and must
#    disassemble to exactly MRC p15, 0, r0, c0, c0, 0 (0xEE100F10) and BX lr
#    (0xE12FFF1E), the same two instructions that read_main_id.s gives the
#    target's assembler. User-mode emulation cannot execute the privileged
#    MRC, so nothing runs it.
# 2. The compiler fault that the toolchain file works around (-fno-lra-remat):
#    tests/toolchain/wide_sums.cpp, built without the flag, shows whether this
#    compiler still has the fault (reported); built by the project, with the
#    toolchain's flags, it must print the right sum (a test of every build).
# 3. The project cross-built with cmake/toolchains/arm-linux-gnueabi.cmake
#    (warnings are errors) as each build type of ARM_BUILDS (default: all
#    three): RelWithDebInfo, -O2, in build-arm; and optimised as a release
#    build is, Release (-O3) in build-arm-O3 and MinSizeRel (-Os) in
#    build-arm-Os. Each build runs the whole suite under
#    qemu-arm -cpu pxa270, through the toolchain's emulator setting, less the
#    tests listed in `excluded`.
source "$(dirname "$0")/lib.sh"
toolchain=$GATE_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake
builds=${ARM_BUILDS:-RelWithDebInfo Release MinSizeRel}

# Tests left out under emulation: "<ctest -E regex>::<reason>". There is no
# binfmt registration here, so an ARM program cannot exec another ARM program
# itself: tests that start a helper program start it through the emulator
# (ctest passes its command in CE_PEER_EMULATOR), and death tests fork without
# re-executing the test program.
excluded=(
  "Abandon::user-mode qemu does not implement robust futexes, so a mutex owner dying with the mutex held is not seen"
)

mapfile -t arm_info < <(gate_read_flags -DTOOLCHAIN="$toolchain")
arm_cxx=$(gate_pick CXX "${arm_info[@]}")
triple=$(gate_pick TRIPLE "${arm_info[@]}")
mapfile -t arm_flags < <(gate_pick CXXFLAG "${arm_info[@]}")
mapfile -t emulator < <(gate_pick EMULATOR "${arm_info[@]}")
[[ -n $arm_cxx && -n $triple && ${#emulator[@]} -gt 0 ]] ||
  gate_fail "could not read the compiler, triple and emulator from $toolchain"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- 1. the main ID read ------------------------------------------------
# instructions <file> <comment character>: the instruction lines of an
# assembly file, spacing normalised ("mrc p15,0,r0,c0,c0,0"). Left out:
# comments, labels (they start in the first column in both syntaxes), GNU
# directives (".text") and the target assembler's directives and macros,
# which both files write in upper case while instructions are in lower case.
# The target's file has CRLF endings (a Windows tool reads it).
instructions() {
  tr -d '\r' <"$1" | sed -e "s/$2.*//" | awk '
    /^[^ \t]/ { next }
    { sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
    $0 == "" || /^\./ || $1 ~ /^[A-Z_]+$/ { next }
    { gsub(/[ \t]*,[ \t]*/, ","); gsub(/[ \t]+/, " "); print }'
}

check_main_id_read() {
  local dir=$GATE_ROOT/src/drivers/touch/ac97/arm
  local twin=$dir/read_main_id_gnu.s target=$dir/read_main_id.s
  local object=$work/read_main_id.o
  "$triple-as" -march=armv5te -o "$object" "$twin" 2>"$work/as.log" ||
    { cat "$work/as.log" >&2; gate_fail "${twin#"$GATE_ROOT"/} does not assemble"; }
  local words
  words=$("$triple-objdump" -d "$object" |
    awk '/^[0-9a-f]+ <ReadMainIdRegister>:/ {inside = 1; next} /^$/ {inside = 0}
         inside && $1 ~ /^[0-9a-f]+:$/ {printf "%s%s", sep, $2; sep = " "}')
  if [[ $words != "ee100f10 e12fff1e" ]]; then
    "$triple-objdump" -d "$object" >&2
    gate_fail "ReadMainIdRegister encodes [$words], not [ee100f10 e12fff1e] (mrc p15, 0, r0, c0, c0, 0; bx lr)"
  fi
  "$triple-objdump" -t "$object" | grep -Eq ' g +F \.text[[:space:]]+[0-9a-f]+ ReadMainIdRegister$' ||
    gate_fail "ReadMainIdRegister is not a global function of .text in ${twin#"$GATE_ROOT"/}"
  if [[ $(instructions "$twin" @) != "$(instructions "$target" ';')" ]]; then
    diff <(instructions "$target" ';') <(instructions "$twin" @) >&2 || true
    gate_fail "the instructions of read_main_id.s and read_main_id_gnu.s differ (shown above)"
  fi
  gate_say "ReadMainIdRegister: mrc p15, 0, r0, c0, c0, 0 (ee100f10) and bx lr (e12fff1e), in both assembly files"
}

# ---- 2. the compiler fault ----------------------------------------------
wide_sums=$GATE_ROOT/tests/toolchain/wide_sums.cpp
right_sum=0000000000000015

show_fault_without_workaround() {
  local flags=() f
  for f in "${arm_flags[@]}"; do [[ $f == -fno-lra-remat ]] || flags+=("$f"); done
  ((${#flags[@]} < ${#arm_flags[@]})) || gate_fail "the toolchain file no longer passes -fno-lra-remat"
  "$arm_cxx" "${flags[@]}" -O2 -o "$work/wide_sums" "$wide_sums" ||
    gate_fail "tests/toolchain/wide_sums.cpp does not build without -fno-lra-remat"
  local printed
  printed=$("${emulator[@]}" "$work/wide_sums" || true)
  if [[ $printed == "$right_sum" ]]; then
    gate_say "note: without -fno-lra-remat wide_sums also prints the right sum $right_sum:" \
      "this compiler no longer shows the fault, and the flag may go"
  else
    gate_say "without -fno-lra-remat, at -O2, wide_sums prints $printed instead of $right_sum: the compiler's fault"
  fi
}

check_workaround_in_force() {
  local dir=$1 printed
  printed=$("${emulator[@]}" "$dir/toolchain/toolchain_wide_sums" || true)
  [[ $printed == "$right_sum" ]] ||
    gate_fail "with the toolchain's flags wide_sums prints $printed, not $right_sum: the workaround is not in force"
  gate_say "with the toolchain's flags, at -O2, wide_sums prints $right_sum"
}

# ---- 3. the builds and their tests --------------------------------------
build_and_test() {
  local type=$1 dir
  case $type in
    RelWithDebInfo) dir=build-arm ;;
    Release) dir=build-arm-O3 ;;
    MinSizeRel) dir=build-arm-Os ;;
    *) gate_fail "ARM_BUILDS: unknown build type $type (RelWithDebInfo, Release, MinSizeRel)" ;;
  esac
  # The cache keeps the flags of a build directory's first configuration: one
  # configured under other toolchain flags is configured afresh.
  local cache=$dir/CMakeCache.txt
  if [[ -f $cache && $(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$cache") != "${arm_flags[*]}" ]]; then
    gate_say "$dir was configured with other toolchain flags: configuring it afresh"
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
  gate_configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$type" -DTOUCH_WERROR=ON
  gate_build "$dir"
  if ! gate_tree_has_tests; then
    gate_say "no test areas in the tree yet: the $type build compiled, nothing to run"
    return 0
  fi
  check_workaround_in_force "$dir"

  local pattern="" entry
  for entry in "${excluded[@]}"; do
    local regex=${entry%%::*} reason=${entry#*::} name
    if ((!skips_shown)); then
      while read -r name; do
        gate_say "skipped on ARM: $name ($reason)"
      done < <(ctest --test-dir "$dir" -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: //p')
    fi
    pattern+="${pattern:+|}$regex"
  done
  skips_shown=1
  local args=()
  [[ -n $pattern ]] && args=(-E "$pattern")
  local start=$SECONDS
  gate_ctest "$dir" "${args[@]}"
  gate_say "$type ($dir): the tests pass under emulation ($((SECONDS - start))s)"
}

skips_shown=0
check_main_id_read
show_fault_without_workaround
for type in $builds; do build_and_test "$type"; done
gate_say "ARM builds checked: $builds"
