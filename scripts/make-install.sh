#!/usr/bin/env bash
# Makes an installation in DIR: the three programs and VPH.CFG side by side,
# a data directory holding the first GP.DAT, and a host directory standing in
# for the host game's.  An existing GP.DAT and existing files are kept.
#   scripts/make-install.sh DIR [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: make-install.sh DIR [BUILD_DIR]}
build=${2:-${VPH_BUILD_DIR:-$top/build}}
mkdir -p "$dir/data" "$dir/host"
dir=$(cd "$dir" && pwd)
for p in VPH VPHDRAW VPHNPC; do
  [[ -x "$build/bin/$p" ]] && cp "$build/bin/$p" "$dir/"
done
if [[ ! -f "$dir/VPH.CFG" ]]; then
  # host dir, data dir, reserved, ticket price, shares of 3/4/5/6 matches,
  # reset value, limit (-1: none), roll-over mode (* doubles, + adds line 9)
  printf '%s\r\n' "$dir/host/" "$dir/data/" "reserved" "100" \
    "01" "05" "15" "5" "1000" "5000000" "*" > "$dir/VPH.CFG"
fi
[[ -f "$dir/data/GP.DAT" ]] || printf ' 1000\r\n' > "$dir/data/GP.DAT"
echo "$dir"
