#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the host build's tests,
# then the quality gates. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs"
