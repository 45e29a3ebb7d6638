#!/usr/bin/env bash
# Makes an installation in DIR, or upgrades the one there: a thin wrapper
# over `cmake --install`.  The programs and manual pages are replaced; a new
# installation also gets VPH.CFG, a data directory with the first GP.DAT and
# a host directory standing in for the host game's.  An existing VPH.CFG,
# GP.DAT and every other data file are kept.  Prints the installation's path.
#   scripts/make-install.sh DIR [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: make-install.sh DIR [BUILD_DIR]}
build=${2:-${VPH_BUILD_DIR:-$top/build}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log=$(cmake --install "$build" --prefix "$dir" 2>&1) || { echo "$log" >&2; exit 1; }
echo "$dir"
