#!/usr/bin/env bash
# Gate: the target subset. Every driver source - each .cpp and .h under
# src/drivers/touch except platform/host - compiles on its own as C++03
# (-pedantic-errors -fno-exceptions -fno-rtti -Wall -Wextra -Werror) with the
# host compiler and with the ARM cross compiler (ARMv5TE, XScale). 32-bit ARM
# matters: a 64-bit constant there is long long, which C++03 pedantic rejects
# and the 64-bit host does not notice.
#
# Both compilers also run with -nostdinc -nostdinc++: driver code includes
# platform.h and its own headers, never the standard library or the system's
# headers, since the target's compiler has neither in the same form.
source "$(dirname "$0")/lib.sh"

# The flags and include directories of the driver build, and the ARM compiler
# and its flags, as the build itself defines them.
read_flags() { cmake -DROOT="$GATE_ROOT" "$@" -P scripts/gates/driver_flags.cmake; }
mapfile -t host_info < <(read_flags)
mapfile -t arm_info < <(read_flags -DTOOLCHAIN="$GATE_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake")
pick() { # pick <kind> <lines...>: the values of one kind
  local kind=$1
  shift
  local line
  for line in "$@"; do [[ $line == "$kind "* ]] && echo "${line#"$kind "}"; done
  return 0
}
mapfile -t driver_flags < <(pick FLAG "${host_info[@]}")
mapfile -t include_dirs < <(pick INCLUDE "${host_info[@]}")
arm_cxx=$(pick CXX "${arm_info[@]}")
mapfile -t arm_flags < <(pick CXXFLAG "${arm_info[@]}")
((${#driver_flags[@]})) || gate_fail "could not read the driver flags from cmake/TouchDriver.cmake"
[[ -n $arm_cxx ]] || gate_fail "could not read the ARM compiler from the toolchain file"

host_cxx=${CXX:-g++}
for c in "$host_cxx" "$arm_cxx"; do
  command -v "$c" >/dev/null || gate_fail "compiler $c not found (scripts/install-deps.sh installs it)"
done

subset_flags=(-std=c++03 "${driver_flags[@]}" -Wall -Wextra -Werror -nostdinc -nostdinc++)
for d in "${include_dirs[@]}"; do subset_flags+=(-I "$d"); done

# The driver's sources, from the tree (in a checkout: tracked and new files,
# not ignored ones).
list_tree() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- src/drivers/touch
  else
    find src/drivers/touch -type f
  fi
}
mapfile -t sources < <(list_tree | grep -E '\.(cpp|h)$' | grep -v '^src/drivers/touch/platform/host/' | sort)
((${#sources[@]})) || gate_fail "no driver sources found under src/drivers/touch"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check <compiler-tag> <file>: compiles one file alone; headers for syntax,
# sources to a real object (at -O2, so the warnings of the optimiser count).
check() {
  local tag=$1 file=$2 cxx flags
  if [[ $tag == host ]]; then cxx=$host_cxx; flags=(); else cxx=$arm_cxx; flags=("${arm_flags[@]}"); fi
  local what=(-c -O2 -o /dev/null)
  [[ $file == *.h ]] && what=(-x c++ -fsyntax-only)
  local log="$work/$tag.${file//\//_}.log"
  if ! "$cxx" "${flags[@]}" "${subset_flags[@]}" "${what[@]}" "$file" >"$log" 2>&1; then
    echo "== $tag: $file" >"$log.fail"
    cat "$log" >>"$log.fail"
  fi
}
export -f check
export host_cxx arm_cxx work
export SUBSET_ARM_FLAGS="${arm_flags[*]}" SUBSET_FLAGS="${subset_flags[*]}"
# Arrays do not cross into xargs' shells: rebuild them there.
runner='arm_flags=($SUBSET_ARM_FLAGS); subset_flags=($SUBSET_FLAGS); check "$1" "$2"'

for tag in host arm; do
  for f in "${sources[@]}"; do printf '%s\0%s\0' "$tag" "$f"; done
done | xargs -0 -n 2 -P "$JOBS" bash -c "$runner" _

failures=("$work"/*.fail)
if [[ -e ${failures[0]} ]]; then
  cat "${failures[@]}" >&2
  if grep -q 'No such file or directory' "${failures[@]}"; then
    echo "note: driver code includes only platform.h and the driver's own headers" >&2
  fi
  gate_fail "${#failures[@]} of $((2 * ${#sources[@]})) compilations outside the C++03 subset (shown above)"
fi
gate_say "${#sources[@]} driver files compile alone in the C++03 subset with $host_cxx and $arm_cxx ${arm_flags[*]}"
