#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
cd "${VPH_BUILD_DIR:-$top/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
