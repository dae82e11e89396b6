#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   bash scripts/test.sh              regular build in build/         (preset default)
#   bash scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/ (preset asan)
#   bash scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/  (preset tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") preset=default ;;
  --sanitize) preset=asan ;;
  --tsan) preset=tsan ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)"
