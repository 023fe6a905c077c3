#!/usr/bin/env bash
# Tunes the settling panel (sim/scenarios/settling.scn) end to end, as
# docs/tuning.md shows: a sweep of 48 combinations of "Samples",
# "DummySamples" and the spread limits at ten noise seeds each, one run per
# processor at a time, judged by each combination's worst seed, that loses
# at most 9 % of what the user writes; then the
# chosen settings replayed at each of the ten seeds as a scenario that
# imports the sweep's .reg fragment, whose summary must be the one the
# table's row holds for that seed (the same figures; only where the
# settings came from, and the lines the imported .reg moved, differ). The
# best must differ from the scenario's own settings, or the replay would
# show nothing of the import. Exits 1 when any of it fails.
#
#   scripts/tune-panel.sh [FOLDER]    outputs in FOLDER (default build/tuning)
#   TOUCHSIM=path/to/touchsim         the simulator (default build/bin/touchsim)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/tuning}
touchsim=${TOUCHSIM:-build/bin/touchsim}
[[ -x $touchsim ]] || { echo "tune-panel: $touchsim is missing: run scripts/build.sh" >&2; exit 2; }
mkdir -p "$out"

start=$(date +%s%N)
status=0
"$touchsim" sweep sim/scenarios/settling.scn \
  --vary Samples=1,2,4,8 --vary DummySamples=0..3 --vary MaxXVariance+MaxYVariance=20,50,100 \
  --seeds 1..10 --best error --require 'user-rejection<=9%' --out "$out/settling" >/dev/null || status=$?
ms=$((($(date +%s%N) - start) / 1000000))
printf 'tune-panel: 480 runs in %d.%03d s, %d at a time\n' $((ms / 1000)) $((ms % 1000)) "$(nproc)"
((status == 0)) || { echo "tune-panel: the sweep ended with $status" >&2; exit 1; }
tail -n 2 "$out/settling.txt"

# The scenario's own settings, as its run has them in force; then the
# replays: the scenario with the .reg imported just before the driver is
# enabled, at each seed.
"$touchsim" sim/scenarios/settling.scn --quiet --json "$out/own.json"
cp sim/scenarios/word.csv "$out/"
sed 's|^enable$|registry settling.reg\nenable|' sim/scenarios/settling.scn >"$out/settling.scn"
for seed in $(seq 1 10); do
  "$touchsim" "$out/settling.scn" --seed "$seed" --quiet --json "$out/replay-$seed.json"
done

python3 - "$out" <<'PYTHON'
import json, sys

out = sys.argv[1]

def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f]

def figures(summary):
    summary = dict(summary)
    summary.pop("provenance")
    summary["calibration"] = {k: v for k, v in (summary.get("calibration") or {}).items() if k != "line"}
    return summary

table = records(out + "/settling.json")
best = next(r for r in table if r.get("type") == "combination" and r["best"])
summary = next(r for r in records(out + "/own.json") if r.get("type") == "summary")
own = {s["name"]: s["value"] for s in summary["provenance"]["settings"]}
if all(own.get(name) == value for name, value in best["settings"].items()):
    print("tune-panel: the best, combination %d, is the scenario's own settings: its replay shows "
          "nothing of the .reg" % best["index"], file=sys.stderr)
    sys.exit(1)
for run in best["runs"]:
    replay = records("%s/replay-%d.json" % (out, run["seed"]))
    replayed = next(r for r in replay if r.get("type") == "summary")
    if figures(run["summary"]) != figures(replayed):
        print("tune-panel: at seed %d the replay's summary is not the one the table holds" % run["seed"],
              file=sys.stderr)
        print(json.dumps(figures(run["summary"]), sort_keys=True), file=sys.stderr)
        print(json.dumps(figures(replayed), sort_keys=True), file=sys.stderr)
        sys.exit(1)
sources = {s["name"]: s["source"] for s in replayed["provenance"]["settings"]}
print("tune-panel: replayed with settling.reg (%s), combination %d gives at each of the %d seeds the "
      "summary the table holds for it" % (", ".join("%s %d from %s" % (n, v, sources[n])
                                                   for n, v in best["settings"].items()),
                                          best["index"], len(best["runs"])))
PYTHON
