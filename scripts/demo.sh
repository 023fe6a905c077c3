#!/usr/bin/env bash
# Builds the project and runs the simulator's demo scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [[ -x build/bin/touchsim ]]; then
  exec build/bin/touchsim sim/scenarios/demo.scn "$@"
fi
echo "demo: the simulator is not built yet; running the platform layer's tests instead"
ctest --test-dir build -R 'Platform' --output-on-failure -j "$(nproc)"
