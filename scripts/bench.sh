#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs each; they print their figures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export VPH_BUILD_DIR=${VPH_BENCH_DIR:-$top/build-bench}
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DVPH_BUILD_TESTS=OFF -DVPH_BUILD_BENCH=ON
for b in "$VPH_BUILD_DIR"/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
