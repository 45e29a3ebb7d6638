#!/usr/bin/env bash
# Makes an installation in DIR, or upgrades the one there: a thin wrapper
# over `cmake --install`.  The programs and manual pages are replaced; a new
# installation also gets VPH.CFG, a data directory with the first GP.DAT and
# a host directory standing in for the host game's.  An existing VPH.CFG,
# GP.DAT and every other data file are kept.  Prints the installation's path.
#   scripts/make-install.sh DIR [BUILD_DIR]
#   scripts/make-install.sh --uninstall DIR
# --uninstall removes what the installs put there and beside it, as their
# record DIR/.vph-installed lists it: the programs, the manual pages and the
# systemd units.  VPH.CFG, the data directory (GP.DAT, PLAYER.VPH, tickets,
# journals, DOUBTS.VPH, error.log) and the host game's directory stay.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1:-} == --uninstall ]]; then
  dir=${2:?usage: make-install.sh --uninstall DIR}
  dir=$(cd "$dir" && pwd)
  record=$dir/.vph-installed
  [[ -f $record ]] || { echo "make-install.sh: $dir has no record of an install ($record)" >&2; exit 1; }
  units=0
  while IFS= read -r path; do
    # Only the names an install makes, whatever else the record holds.
    case ${path##*/} in
      VPH | VPHDRAW | VPHNPC | VPHCHECK | VPHATTACH | hostgame) ;;
      VPH.1 | VPHDRAW.1 | VPHNPC.1 | VPHCHECK.1 | VPHATTACH.1 | hostgame.1) ;;
      vph-drawing.service | vph-drawing.timer) ;;
      *) continue ;;
    esac
    [[ $path == /* ]] || continue
    if [[ -f $path || -L $path ]]; then
      rm -f -- "$path"
      echo "Removed: $path"
      [[ $path == *.service || $path == *.timer ]] && units=1
    fi
    # The directories the install made for them, once empty (never DIR).
    parent=${path%/*}
    while [[ $parent == "$dir"/* ]] && rmdir -- "$parent" 2>/dev/null; do parent=${parent%/*}; done
  done <"$record"
  rm -rf -- "$dir/.vph-new"
  rm -f -- "$record"
  echo "Kept: $dir/VPH.CFG, the data and the host game's directory"
  ((units == 0)) || echo "The drawing's units are gone: run systemctl daemon-reload"
  exit 0
fi
dir=${1:?usage: make-install.sh DIR [BUILD_DIR]}
build=${2:-${VPH_BUILD_DIR:-$top/build}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log=$(cmake --install "$build" --prefix "$dir" 2>&1) || { echo "$log" >&2; exit 1; }
echo "$dir"
