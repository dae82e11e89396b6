#!/usr/bin/env bash
# Builds the library afresh, installs it into a temporary prefix, and builds
# and runs tests/install/ against the install tree alone: once through
# find_package(kivstore), once through pkg-config. The consumer is copied out
# of the source tree first, and KIVSTORE_ROOT is unset so the installed
# schema files are the ones found.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8

# The prefix given at install time differs from the configured one, so the
# library must find its schema files beside itself.
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKIV_BUILD_BENCH=OFF
cmake --build "$work/build" -j"$jobs" --target kivstore
cmake --install "$work/build" --prefix "$work/prefix"
prefix=$work/prefix

if grep -rlF -e "$src" -e "$work/build" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" "$prefix/include"; then
  echo "install-check: the install tree names the source or build tree" >&2
  exit 1
fi

cp -r "$src/tests/install" "$work/consumer"
cd "$work"
unset KIVSTORE_ROOT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

check() {
  local program=$1 out
  out=$("$program")
  echo "$out"
  if ! grep -qx 'run 1: .*consumer.*' <<<"$out"; then
    echo "install-check: $program did not list the run it created" >&2
    exit 1
  fi
  if ! grep -qx 'refused: kivstore:kvr:NoSuchObjectType' <<<"$out"; then
    echo "install-check: $program did not catch the library's failure by its type" >&2
    exit 1
  fi
}

cmake -S consumer -B consumer-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build consumer-build
check consumer-build/kivstore_consumer

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kivstore.pc)")
libdir=$(pkg-config --variable=libdir kivstore)
# shellcheck disable=SC2046
g++ -std=c++17 -o consumer-pc consumer/consumer.cpp $(pkg-config --cflags --libs kivstore) -Wl,-rpath,"$libdir"
check ./consumer-pc
echo "install-check: passed"
