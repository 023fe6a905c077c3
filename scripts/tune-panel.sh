#!/usr/bin/env bash
# Tunes the settling panel (sim/scenarios/settling.scn) end to end, as
# README.md's "Tuning a panel" shows: a sweep of 48 combinations of
# "Samples", "DummySamples" and the spread limits, one run per processor at
# a time; then the chosen settings replayed as a scenario that imports the
# sweep's .reg fragment, whose summary must be the one the table promised
# (the same figures; only where the settings came from, and the lines the
# imported .reg moved, differ). Exits 1 when it is not.
#
#   scripts/tune-panel.sh [FOLDER]    outputs in FOLDER (default build/tuning)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/tuning}
touchsim=build/bin/touchsim
[[ -x $touchsim ]] || { echo "tune-panel: $touchsim is missing: run scripts/build.sh" >&2; exit 2; }
mkdir -p "$out"

start=$(date +%s%N)
status=0
"$touchsim" sweep sim/scenarios/settling.scn \
  --vary Samples=1,2,4,8 --vary DummySamples=0..3 --vary MaxXVariance+MaxYVariance=20,50,100 \
  --best error --require 'user-rejection<=10%' --out "$out/settling" >/dev/null || status=$?
ms=$((($(date +%s%N) - start) / 1000000))
printf 'tune-panel: 48 combinations in %d.%03d s, %d at a time\n' $((ms / 1000)) $((ms % 1000)) "$(nproc)"
((status == 0)) || { echo "tune-panel: the sweep ended with $status" >&2; exit 1; }
tail -n 1 "$out/settling.txt"

# The replay: the scenario with the .reg imported just before the driver is enabled.
cp sim/scenarios/word.csv "$out/"
sed 's|^enable$|registry settling.reg\nenable|' sim/scenarios/settling.scn >"$out/settling.scn"
"$touchsim" "$out/settling.scn" --quiet --json "$out/replay.json"

python3 - "$out/settling.json" "$out/replay.json" <<'PYTHON'
import json, sys

def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f]

def figures(summary):
    summary = dict(summary)
    summary.pop("provenance")
    summary["calibration"] = {k: v for k, v in (summary.get("calibration") or {}).items() if k != "line"}
    return summary

table, replay = records(sys.argv[1]), records(sys.argv[2])
best = next(r for r in table if r.get("type") == "combination" and r["best"])
replayed = next(r for r in replay if r.get("type") == "summary")
sources = {s["name"]: s["source"] for s in replayed["provenance"]["settings"]}
names = list(best["settings"])
if figures(best["summary"]) != figures(replayed):
    print("tune-panel: the replay's summary is not the one the table promised", file=sys.stderr)
    print(json.dumps(figures(best["summary"]), sort_keys=True), file=sys.stderr)
    print(json.dumps(figures(replayed), sort_keys=True), file=sys.stderr)
    sys.exit(1)
print("tune-panel: replayed with settling.reg (%s), combination %d gives the summary the table promised"
      % (", ".join("%s from %s" % (n, sources[n]) for n in names), best["index"]))
PYTHON
