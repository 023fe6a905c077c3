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
#
# Two checks of the target build come with it:
# - the target branch of platform.h: every driver file compiles four times
#   more with UNDER_CE defined, against the stand-ins of
#   scripts/gates/ce_headers in place of the target's headers (their
#   README.md): with the ARM compiler and with the host compiler for 32-bit
#   x86 (where WINAPI is __stdcall and part of a function's type), each with
#   the stand-ins declaring the interlocked operations and register
#   accessors as functions and as macros; WCHAR is 16-bit (-fshort-wchar),
#   as on the target;
# - the Windows CE build kit, as scripts/gates/ce_kit.py states: the sources
#   and dirs files as the build tool takes them (a library per area, every
#   driver file built once, TOUCH.dll linked from the libraries), CRLF
#   endings of the files Windows tools read, the registry fragment in the
#   registry compiler's form, and README's steps for the target.
source "$(dirname "$0")/lib.sh"

# The flags and include directories of the driver build, and the ARM compiler
# and its flags, as the build itself defines them.
mapfile -t host_info < <(gate_read_flags)
mapfile -t arm_info < <(gate_read_flags -DTOOLCHAIN="$GATE_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake")
mapfile -t driver_flags < <(gate_pick FLAG "${host_info[@]}")
mapfile -t include_dirs < <(gate_pick INCLUDE "${host_info[@]}")
arm_cxx=$(gate_pick CXX "${arm_info[@]}")
mapfile -t arm_flags < <(gate_pick CXXFLAG "${arm_info[@]}")
((${#driver_flags[@]})) || gate_fail "could not read the driver flags from cmake/TouchDriver.cmake"
[[ -n $arm_cxx ]] || gate_fail "could not read the ARM compiler from the toolchain file"

host_cxx=${CXX:-g++}
for c in "$host_cxx" "$arm_cxx"; do
  command -v "$c" >/dev/null || gate_fail "compiler $c not found (scripts/install-deps.sh installs it)"
done

subset_flags=(-std=c++03 "${driver_flags[@]}" -Wall -Wextra -Werror -nostdinc -nostdinc++)
for d in "${include_dirs[@]}"; do subset_flags+=(-I "$d"); done

# The files of a folder of the tree (in a checkout: tracked and new files that
# exist, not ignored ones).
list_tree_of() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    local file
    git ls-files --cached --others --exclude-standard -- "$1" |
      while read -r file; do [[ -f $file ]] && echo "$file"; done
  else
    find "$1" -type f
  fi
}
mapfile -t tree < <(list_tree_of src/drivers/touch | grep -v '^src/drivers/touch/platform/host/' | sort)
mapfile -t sources < <(printf '%s\n' "${tree[@]}" | grep -E '\.(cpp|h)$')
((${#sources[@]})) || gate_fail "no driver sources found under src/drivers/touch"

# ---- the Windows CE build kit -----------------------------------------
# scripts/gates/ce_kit.py says what it checks: the sources and dirs files as
# the build tool takes them, CRLF endings, the registry fragment's form, and
# README's steps for the target.
mapfile -t kit_tree < <(list_tree_of src/drivers | grep -v '^src/drivers/touch/platform/host/' | sort)
mapfile -t kit_faults < <(python3 "$GATE_ROOT/scripts/gates/ce_kit.py" "$GATE_ROOT" "${kit_tree[@]}")
if ((${#kit_faults[@]})); then
  printf '%s\n' "${kit_faults[@]}" >&2
  gate_fail "the Windows CE build kit would not build as it stands (shown above)"
fi
gate_say "the Windows CE build kit: a library per area covering every driver file once, TOUCH.dll linked from them, CRLF endings, the registry compiler's form"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The target's headers for the UNDER_CE compilations: the stand-ins.
target_flags=(-fshort-wchar -DUNDER_CE=500 -isystem "$GATE_ROOT/scripts/gates/ce_headers")
macro_forms=(-DCE_STANDIN_MACRO_FORMS)
x86_flags=(-m32)
echo 'int probe;' | "$host_cxx" "${x86_flags[@]}" -x c++ -c -o /dev/null - 2>/dev/null ||
  gate_fail "$host_cxx cannot compile for 32-bit x86 (-m32), where WINAPI is part of a function's type"

# check <compiler-tag> <file>: compiles one file alone; headers for syntax,
# sources to a real object (at -O2, so the warnings of the optimiser count).
check() {
  local tag=$1 file=$2 cxx flags
  case $tag in
    host) cxx=$host_cxx flags=() ;;
    arm) cxx=$arm_cxx flags=("${arm_flags[@]}") ;;
    target-arm) cxx=$arm_cxx flags=("${arm_flags[@]}" "${target_flags[@]}") ;;
    target-arm-macros) cxx=$arm_cxx flags=("${arm_flags[@]}" "${target_flags[@]}" "${macro_forms[@]}") ;;
    target-x86) cxx=$host_cxx flags=("${x86_flags[@]}" "${target_flags[@]}") ;;
    target-x86-macros) cxx=$host_cxx flags=("${x86_flags[@]}" "${target_flags[@]}" "${macro_forms[@]}") ;;
  esac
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
export SUBSET_ARM_FLAGS="${arm_flags[*]}" SUBSET_FLAGS="${subset_flags[*]}" SUBSET_TARGET_FLAGS="${target_flags[*]}"
export SUBSET_MACRO_FORMS="${macro_forms[*]}" SUBSET_X86_FLAGS="${x86_flags[*]}"
# Arrays do not cross into xargs' shells: rebuild them there.
runner='arm_flags=($SUBSET_ARM_FLAGS); subset_flags=($SUBSET_FLAGS); target_flags=($SUBSET_TARGET_FLAGS)
macro_forms=($SUBSET_MACRO_FORMS); x86_flags=($SUBSET_X86_FLAGS); check "$1" "$2"'

tags=(host arm target-arm target-arm-macros target-x86 target-x86-macros)
for tag in "${tags[@]}"; do
  for f in "${sources[@]}"; do printf '%s\0%s\0' "$tag" "$f"; done
done | xargs -0 -n 2 -P "$JOBS" bash -c "$runner" _

failures=("$work"/*.fail)
if [[ -e ${failures[0]} ]]; then
  cat "${failures[@]}" >&2
  if grep -q 'No such file or directory' "${failures[@]}"; then
    echo "note: driver code includes only platform.h and the driver's own headers" >&2
  fi
  gate_fail "${#failures[@]} of $((${#tags[@]} * ${#sources[@]})) compilations failed (shown above; \"target\": UNDER_CE defined)"
fi
gate_say "${#sources[@]} driver files compile alone in the C++03 subset with $host_cxx and $arm_cxx ${arm_flags[*]}"
gate_say "and with UNDER_CE defined, against the stand-ins of scripts/gates/ce_headers in place of the target's headers:"
gate_say "for ARM and for 32-bit x86 (WINAPI __stdcall), with the interlocked and register calls as functions and as macros"
