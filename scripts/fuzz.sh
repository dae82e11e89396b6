#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan + UBSan) in build-fuzz/,
# writes their seed corpora with the saves, and fuzzes the host data file's
# load and its layer, and the session load, for the given number of seconds
# each (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKIV_SANITIZE=ON -DKIV_BUILD_FUZZ=ON -DKIV_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"${KIV_FUZZ_JOBS:-$(nproc)}" --target vex_load_fuzz vex_layer_fuzz vex_seed_writer \
  session_load_fuzz session_seed_writer
corpus=build-fuzz/vex_corpus
mkdir -p "$corpus"
./build-fuzz/fuzz/vex_seed_writer "$corpus"
# The load pauses 0.5 s in the shared failure routine on every rejected
# file, so it sees few inputs; the layer alone sees many.
./build-fuzz/fuzz/vex_load_fuzz -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 "$corpus"
layer_corpus=build-fuzz/vex_layer_corpus
mkdir -p "$layer_corpus"
cp "$corpus"/* "$layer_corpus"/
./build-fuzz/fuzz/vex_layer_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 "$layer_corpus"
session_corpus=build-fuzz/session_corpus
mkdir -p "$session_corpus"
./build-fuzz/fuzz/session_seed_writer "$session_corpus"
# Inputs as large as the largest seed: a session's parts are what is fuzzed.
session_max_len=$(stat -c %s "$session_corpus"/* | sort -n | tail -1)
./build-fuzz/fuzz/session_load_fuzz -max_total_time="$seconds" -rss_limit_mb=4096 -max_len="$session_max_len" "$session_corpus"
