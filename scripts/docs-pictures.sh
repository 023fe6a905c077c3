#!/usr/bin/env bash
# The pictures of docs/ that the simulator draws, made anew: the tuning
# walk-through's plot (docs/tuning-settling.svg, from scripts/tune-panel.sh).
# With --check nothing is written: exits 1, naming each picture that is not
# what the simulator draws now and the command that makes it anew (a ctest
# test runs this, so a change that moves a picture shows).
#
#   scripts/docs-pictures.sh [--check]
#   TOUCHSIM=path/to/touchsim          the simulator (default build/bin/touchsim)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[[ ${1:-} == --check ]] && check=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/tune-panel.sh "$work/tuning" >"$work/tune-panel.log" ||
  { cat "$work/tune-panel.log" >&2; echo "docs-pictures: the tuning walk-through failed" >&2; exit 1; }

stale=0
while read -r made shipped; do
  if ((check)); then
    if ! cmp -s "$made" "$shipped"; then
      echo "docs-pictures: $shipped is not what the simulator draws now; scripts/docs-pictures.sh makes it anew" >&2
      stale=1
    fi
  else
    cp "$made" "$shipped"
    echo "docs-pictures: $shipped"
  fi
done <<LIST
$work/tuning/settling.svg docs/tuning-settling.svg
LIST
exit $stale
