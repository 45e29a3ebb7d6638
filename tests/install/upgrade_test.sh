#!/usr/bin/env bash
# cmake --install into an empty directory makes an installation that works; a
# sale and a drawing there; a second install over it (an upgrade) replaces
# the programs and leaves every data file byte for byte as it was.  An
# existing configuration or jackpot, in whatever letter case, is never
# overwritten.
source "$(dirname "$0")/lib.sh"

inst=$scratch/vph
install_into "$inst"
# A new installation's programs are installed, not replaced; no path in the
# messages has a doubled slash, a trailing one in the prefix included.
grep -q 'Replacing' "$scratch/install.log" && fail "a first install replaces: $(cat "$scratch/install.log")"
grep -q "Installing: $inst/VPHDRAW\$" "$scratch/install.log" || fail "a first install does not name VPHDRAW"
for f in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame VPH.CFG data/GP.DAT share/man/man1/VPH.1 \
  share/man/man1/VPHATTACH.1; do
  [[ -e $inst/$f ]] || fail "a new installation lacks $f"
done
[[ -d $inst/host ]] || fail "a new installation lacks its stand-in host directory"
printf '%s\r\n' "$inst/host/" "$inst/data/" reserved 100 01 05 15 5 1000 5000000 '*' \
  | cmp - "$inst/VPH.CFG" || fail "VPH.CFG of a new installation"
printf ' 1000\r\n' | cmp - "$inst/data/GP.DAT" || fail "the first GP.DAT"

# A sale through the installed door, started by the stand-in for the host
# game as a scripted caller: "P"urchase, the "G"ods pick, a key after it.
printf 'game file\r\n' > "$inst/host/LORD.DAT"
"$inst/hostgame" "$inst" visit 5 --keys "pg " >"$scratch/visit.log" 2>&1 ||
  { cat "$scratch/visit.log" >&2; fail "the sale on a new installation"; }
[[ -f $inst/data/TICKET.5 ]] || fail "no ticket after the sale"
printf ' 1100\r\n' | cmp - "$inst/data/GP.DAT" || fail "the sale's jackpot"
grep -q 'charged to the bank: 100' "$scratch/visit.log" || fail "no charge after the sale"

(cd "$inst/data" && "$inst/VPHNPC" >/dev/null && "$inst/VPHDRAW" >/dev/null) ||
  fail "the drawing on a new installation"
compgen -G "$inst/data/TICKET.*" >/dev/null && fail "tickets left after the drawing"
[[ -s $inst/host/LOGNOW.TXT ]] || fail "no news after the drawing"
problems=$("$inst/VPHCHECK" "$inst" 2>/dev/null) || fail "the check finds fault after a drawing: $problems"
# The installed attach program runs: its listing with no node offered.
mkdir -m 700 "$scratch/attach"
listing=$(VPH_ATTACH_DIR=$scratch/attach "$inst/VPHATTACH") || fail "VPHATTACH's listing failed"
[[ $listing == "No node offers its screen in $scratch/attach." ]] || fail "VPHATTACH's listing: $listing"

# The sysop's own changes and files of their own.
sed -i 's/^100\r$/250\r/' "$inst/VPH.CFG"
printf 'x\r\n' > "$inst/data/error.log"
printf '1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n' > "$inst/data/TICKET.3"
before=$(snapshot "$inst")

# An old program in place: the upgrade must put the built one there.
for p in VPHDRAW VPHATTACH; do printf '#!/bin/sh\necho old\n' > "$inst/$p"; done
install_into "$inst"
after=$(snapshot "$inst")
[[ $before == "$after" ]] || fail "the upgrade changed data files:$(diff <(echo "$before") <(echo "$after"))"
for p in VPHDRAW VPHATTACH; do cmp -s "$build/bin/$p" "$inst/$p" || fail "the upgrade did not replace $p"; done
for p in VPH VPHNPC VPHCHECK hostgame; do cmp -s "$build/bin/$p" "$inst/$p" || fail "$p after the upgrade"; done
install_into "$inst/"
grep -q "^-- Kept: $inst/VPH.CFG " "$scratch/install.log" || fail "the upgrade does not say it kept VPH.CFG"
grep -q "^-- Replacing: $inst/VPHDRAW\$" "$scratch/install.log" || fail "the upgrade does not say it replaced VPHDRAW"
grep -q '//' "$scratch/install.log" && fail "a doubled slash: $(grep '//' "$scratch/install.log")"

# During an upgrade a program's name is only ever renamed onto, never
# deleted or written in place, so a node starting the door sees the old
# program or the new one, whole; nothing is left in the staging directory.
strace -f -qq -e trace=unlink,unlinkat,open,openat,creat,truncate,rename,renameat,renameat2 \
  -o "$scratch/upgrade.trace" cmake --install "$build" --prefix "$inst" >/dev/null
for p in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame; do
  touched=$(grep -F "\"$inst/$p\"" "$scratch/upgrade.trace" || true)
  [[ $(grep -c . <<<"$touched") == 1 && $touched == *rename*"\"$inst/.vph-new/$p\", \"$inst/$p\""* ]] ||
    fail "the upgrade touched $p other than by one rename: $touched"
done
[[ ! -e $inst/.vph-new ]] || fail "the staging directory was left behind"

# A configuration or jackpot in another letter case counts as there.
other=$scratch/lower
mkdir -p "$other/data"
printf 'mine\r\n' > "$other/vph.cfg"
install_into "$other"
[[ ! -e $other/VPH.CFG && $(cat "$other/vph.cfg") == $'mine\r' ]] || fail "vph.cfg was not kept"
[[ ! -e $other/data/GP.DAT ]] || fail "an upgrade wrote a GP.DAT"

third=$scratch/third
mkdir -p "$third/data"
printf ' 777\r\n' > "$third/data/gp.dat"
install_into "$third"
[[ -e $third/VPH.CFG ]] || fail "no VPH.CFG in a new installation over an old data directory"
[[ ! -e $third/data/GP.DAT && $(cat "$third/data/gp.dat") == $' 777\r' ]] || fail "gp.dat was not kept"
# A relative --prefix still writes absolute directories into VPH.CFG.
(cd "$scratch" && cmake --install "$build" --prefix rel >/dev/null)
[[ $(sed -n 2p "$scratch/rel/VPH.CFG") == "$scratch/rel/data/"$'\r' ]] ||
  fail "VPH.CFG of a relative prefix: $(sed -n 2p "$scratch/rel/VPH.CFG")"
# A staged install (DESTDIR, as a package build makes one) names the final
# directories in VPH.CFG, not the staging ones.
DESTDIR=$scratch/pkg install_into /bbs/vph
[[ $(sed -n 1,2p "$scratch/pkg/bbs/vph/VPH.CFG") == $'/bbs/vph/host/\r\n/bbs/vph/data/\r' ]] ||
  fail "VPH.CFG of a staged install: $(sed -n 1,2p "$scratch/pkg/bbs/vph/VPH.CFG")"
[[ -f $scratch/pkg/bbs/vph/data/GP.DAT && -x $scratch/pkg/bbs/vph/VPH && ! -e /bbs/vph/VPH.CFG ]] ||
  fail "a staged install outside its DESTDIR"
echo "upgrade test passed"
