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
)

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
