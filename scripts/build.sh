#!/usr/bin/env bash
# Configures and builds the host build into build/ (outputs in build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DTOUCH_WERROR=ON "$@" >/dev/null
cmake --build build -j "$jobs"
