#!/usr/bin/env bash
# The main job: builds the programs, makes a sample installation in sample/
# and runs it: the NPC tickets are written in the data directory, then a
# drawing pays the winners into the host directory's mail and news.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" -DVPH_BUILD_TESTS=OFF
inst=$("$top/scripts/make-install.sh" "${VPH_SAMPLE_DIR:-$top/sample}")
cd "$inst/data"
"$inst/VPHNPC"
"$inst/VPHDRAW"
echo
echo "Jackpot now: $(tr -d '\r' < "$inst/data/GP.DAT")"
echo "News:        $inst/host/LOGNOW.TXT"
