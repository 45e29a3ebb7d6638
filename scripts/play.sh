#!/usr/bin/env bash
# The main job: builds the programs, makes a sample installation in sample/
# with hostgame, the stand-in for the host game, and its sample players, and
# plays a visit to Varek's booth: on a terminal a playable local session (the
# booth with the sysop's status rows), without one a scripted visit in which
# the Gods pick.  The player's mail and gold follow.  Then the drawing is
# offered: VPHNPC, VPHDRAW, the stand-in's mail pass and the day's news.
#   scripts/play.sh [PLAYER]     visit as player 0, 5 or 12 (default 5)
#   scripts/play.sh --fossil     the visit on this terminal as a caller sees it
#   scripts/play.sh --draw       the drawing only
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
player=5 mode=local
for arg in "$@"; do
  case $arg in
    --fossil) mode=fossil ;;
    --draw) mode=draw ;;
    [0-9]*) player=$arg ;;
    *) echo "usage: play.sh [PLAYER] [--fossil | --draw]" >&2; exit 2 ;;
  esac
done
"$top/scripts/deps.sh"
# The same build as the tests (a build without them would leave test.sh
# running stale test programs from build/).
"$top/scripts/build.sh" -DVPH_BUILD_TESTS=ON
build=${VPH_BUILD_DIR:-$top/build}
inst=$("$top/scripts/make-install.sh" "${VPH_SAMPLE_DIR:-$top/sample}" "$build")
cp "$build/bin/hostgame" "$inst/"
host=$(cd "$inst/host" && pwd)/

drawing() {
  echo
  echo "== The drawing: NPC tickets, VPHDRAW, then the mail pass"
  (cd "$inst/data" && "$inst/VPHNPC")
  (cd "$inst/data" && "$inst/VPHDRAW")
  echo
  "$inst/hostgame" "$inst" mail
  "$inst/hostgame" "$inst" news
  echo "Jackpot now: $(tr -d '\r' < "$inst/data/GP.DAT")"
}

if [[ $mode == draw ]]; then
  drawing
  exit 0
fi

if [[ -t 0 && -t 1 ]]; then
  if [[ $mode == fossil ]]; then
    "$inst/hostgame" "$inst" visit "$player" 1 --fossil || true
  else
    "$inst/hostgame" "$inst" visit "$player" 1 || true
  fi
  echo
  read -r -p "Run the drawing now (VPHNPC, VPHDRAW, mail pass)? [y/N] " answer
  [[ $answer == [yY]* ]] && drawing
  echo "Play again: ./scripts/play.sh [0|5|12]    the drawing: ./scripts/play.sh --draw"
else
  echo "No terminal on standard input and output, so no keys can come:"
  echo "playing a scripted visit of player $player (P, then the Gods pick), then the drawing."
  echo "For a playable booth run ./scripts/play.sh in a terminal."
  echo
  "$inst/hostgame" "$inst" visit "$player" 1 --keys "pg " || true
  drawing
fi
echo "Installation: $inst   (ledger ${host}STANDIN.DAT, mail ${host}mail*.DAT)"
