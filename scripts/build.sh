#!/usr/bin/env bash
# Configures and builds into build/ (or $VPH_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VPH_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" -- --no-print-directory >/dev/null || {
  # Show the errors in full on a failed build.
  cmake --build "$build" -j1
  exit 1
}
