#!/usr/bin/env bash
# Installs every Debian package the build, tests and benchmarks need.
# Skips apt entirely when everything is present, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-serialization-dev libboost-iostreams-dev libboost-date-time-dev
  libpoco-dev libtbb-dev libxerces-c-dev
  libsqlite3-dev libzip-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libudunits2-dev
  clang libclang-rt-14-dev unzip python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
