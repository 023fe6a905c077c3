#!/usr/bin/env bash
# Gate: the ARMv5TE build under emulation. Cross-builds the project with
# cmake/toolchains/arm-linux-gnueabi.cmake into build-arm (warnings are
# errors) and runs the tests under qemu-arm -cpu pxa270, through the
# toolchain's emulator setting.
source "$(dirname "$0")/lib.sh"

# Tests left out under emulation: "<ctest -E regex>::<reason>". There is no
# binfmt registration here, so an ARM program cannot exec another ARM program
# itself: tests that start a helper program start it through the emulator
# (ctest passes its command in CE_PEER_EMULATOR), and death tests fork without
# re-executing the test program.
excluded=(
  "Abandon::user-mode qemu does not implement robust futexes, so a mutex owner dying with the mutex held is not seen"
)

gate_configure build-arm -DCMAKE_TOOLCHAIN_FILE="$GATE_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake" \
  -DTOUCH_WERROR=ON
gate_build build-arm

if ! gate_tree_has_tests; then
  gate_say "no test areas in the tree yet: the ARM build compiled, nothing to run"
  exit 0
fi

pattern=""
for entry in "${excluded[@]}"; do
  regex=${entry%%::*}
  reason=${entry#*::}
  while read -r name; do
    gate_say "skipped on ARM: $name ($reason)"
  done < <(ctest --test-dir build-arm -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: //p')
  pattern+="${pattern:+|}$regex"
done

args=()
[[ -n $pattern ]] && args=(-E "$pattern")
gate_ctest build-arm "${args[@]}"
gate_say "the ARM build's tests pass under qemu-arm -cpu pxa270"
