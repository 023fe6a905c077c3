#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks for building
# and testing the project. Idempotent: installs nothing when all is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ make python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  g++-arm-linux-gnueabi qemu-user
  libcli11-dev nlohmann-json3-dev libxxhash-dev
  libboost-dev libarchive-dev   # the live bench's server (Boost.Beast) and its saved sessions
  chromium                      # the live bench's browser tests (never a downloaded browser)
  slurm-wlm munge iproute2      # the slurm gate's single-node Slurm (scripts/gates/slurm.sh)
)
# Node.js and npm, for the browser tests' playwright-core: the machine's own
# when it has them (they may come from elsewhere than Debian), else Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages, as pinned in their lockfile.
browser_tests="$(dirname "$0")/../tests/serve/browser"
if [[ ! -d $browser_tests/node_modules/playwright-core ||
      $browser_tests/package-lock.json -nt $browser_tests/node_modules/.package-lock.json ]]; then
  echo "install-deps: npm ci in tests/serve/browser"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
