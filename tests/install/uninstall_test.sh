#!/usr/bin/env bash
# The source install's uninstall, `scripts/make-install.sh --uninstall DIR`:
# the programs, the manual pages and the units the installs made are gone;
# VPH.CFG, GP.DAT, the player names, tickets, journals, doubts, error.log and
# the host game's files are kept byte for byte, and so is anything the
# record of the install does not name as the install's own.
source "$(dirname "$0")/lib.sh"

inst=$scratch/vph
install_into "$inst"
printf 'game file\r\n' >"$inst/host/LORD.DAT"
"$inst/hostgame" "$inst" visit 5 --keys "pg " >"$scratch/visit.log" 2>&1 ||
  { cat "$scratch/visit.log" >&2; fail "the sale"; }
[[ -f $inst/data/TICKET.5 && -f $inst/data/PLAYER.VPH ]] || fail "no ticket or player names after the sale"
printf 'x\r\n' >"$inst/data/error.log"
printf 'journal\r\n' >"$inst/data/SALE.7"
printf 'journal\r\n' >"$inst/data/VPHDRAW.JNL"
printf 'doubt\r\n' >"$inst/data/DOUBTS.VPH"
mkdir -p "$inst/share/man/man5"
printf 'mine\n' >"$inst/share/man/man5/notes.5"
# A record that names more than the install's own files removes no more.
printf '%s\n' "$inst/VPH.CFG" "$inst/data/GP.DAT" >>"$inst/.vph-installed"
# Units installed beside it (as VPH_SYSTEMD_DIR names them) are on the record.
units=$scratch/units
mkdir -p "$units"
: >"$units/vph-drawing.service"
: >"$units/vph-drawing.timer"
: >"$units/other.service"
printf '%s\n' "$units/vph-drawing.service" "$units/vph-drawing.timer" >>"$inst/.vph-installed"
keep() { (cd "$inst" && find . \( -type f -o -type l \) ! -name .vph-installed -printf '%P\n' |
  grep -Ev '^(VPH|VPHDRAW|VPHNPC|VPHCHECK|VPHATTACH|hostgame|share/man/man1/.*\.1)$' | sort | xargs sha256sum); }
before=$(keep)

"$source/scripts/make-install.sh" --uninstall "$inst" >"$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log" >&2; fail "the uninstall"; }
for p in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame share/man/man1 .vph-installed; do
  [[ ! -e $inst/$p ]] || fail "$p left after the uninstall"
done
[[ ! -e $units/vph-drawing.service && ! -e $units/vph-drawing.timer && -e $units/other.service ]] ||
  fail "the units: $(ls "$units")"
[[ $(keep) == "$before" ]] || fail "the uninstall changed kept files:$(diff <(echo "$before") <(keep))"
grep -q 'daemon-reload' "$scratch/uninstall.log" || fail "no word of systemctl daemon-reload after units went"
# Once more: nothing recorded, nothing removed, and it says so.
status=0
"$source/scripts/make-install.sh" --uninstall "$inst" >"$scratch/again.log" 2>&1 || status=$?
[[ $status == 1 && $(grep -c . "$scratch/again.log") == 1 ]] || fail "a second uninstall: $(cat "$scratch/again.log")"
[[ $(keep) == "$before" ]] || fail "a second uninstall changed kept files"
echo "uninstall test passed"
