#!/usr/bin/env bash
# Builds the project and runs the simulator's demo scenario: a 640 x 480
# module is calibrated, then tapped, drawn on and its touch buttons pressed.
# Prints what the window manager saw; writes build/demo.svg and
# build/demo.jsonl. Extra arguments go to the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/bin/touchsim sim/scenarios/demo.scn --svg build/demo.svg --json build/demo.jsonl "$@"
