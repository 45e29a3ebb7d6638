#!/usr/bin/env bash
# The nightly drawing's units: installed on request with the installation's
# directories, accepted by systemd-analyze verify, and the service's own
# command lines, run as written in its working directory, make a drawing on a
# sample installation (NPC tickets written, every ticket gone, news written,
# the jackpot rolled over).
source "$(dirname "$0")/lib.sh"

inst=$scratch/vph
root=$scratch/root
install_into "$inst"
[[ ! -e $root ]] || fail "scratch root exists"
DESTDIR=$root install_into "$inst" --component systemd
units=$root/etc/systemd/system
service=$units/vph-drawing.service
timer=$units/vph-drawing.timer
[[ -f $service && -f $timer ]] || fail "units not installed on request"
# A plain install puts no unit anywhere.
[[ $(find "$inst" -name '*.service' -o -name '*.timer') == "" ]] || fail "units in a plain install"

# The units pass as installed with the default options, man's own path
# included: the manual pages they name are the installed ones.
env -u MANPATH systemd-analyze verify "$service" "$timer" >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify"; }
[[ ! -s $scratch/verify.log ]] || { cat "$scratch/verify.log" >&2; fail "systemd-analyze warns"; }

value() { sed -n "s/^$1=//p" "$service"; }
[[ $(value Documentation) == "man:$inst/share/man/man1/VPHDRAW.1 man:$inst/share/man/man1/VPHNPC.1" ]] ||
  fail "Documentation=$(value Documentation)"
[[ $(value WorkingDirectory) == "$inst/data/" ]] || fail "WorkingDirectory is $(value WorkingDirectory)"
[[ $(value User) != "" ]] || fail "no User="
[[ $(value Type) == oneshot ]] || fail "the service is not a one-shot"
grep -q '^Restart=' "$service" && fail "a failed drawing must not be restarted by itself"
grep -q "^OnCalendar=" "$timer" || fail "the timer has no calendar event"

# Runs the service's command lines as systemd would: in order, in the
# working directory; "-" marks one whose failure does not stop the next.
# Prints the status systemd would record (that of the first failing line).
run_service() {
  local line command tolerate status=0
  while IFS= read -r line; do
    command=${line#ExecStart=}
    tolerate=no
    if [[ $command == -* ]]; then tolerate=yes; command=${command#-}; fi
    (cd "$(value WorkingDirectory)" && $command) >>"$scratch/journal" 2>&1 || status=$?
    [[ $status == 0 || $tolerate == yes ]] || break
    status=0
  done < <(grep '^ExecStart=' "$service")
  echo "$status"
}

# A drawing that cannot run (an unknown roll-over mode) fails the service.
cp "$inst/VPH.CFG" "$scratch/VPH.CFG.good"
sed -i '11s/.*/x\r/' "$inst/VPH.CFG"
status=$(run_service)
[[ $status != 0 ]] || fail "a refused drawing left the service successful"
[[ $(compgen -G "$inst/data/TICKET.*" | wc -l) == 150 ]] || fail "a refused drawing touched the tickets"
cp "$scratch/VPH.CFG.good" "$inst/VPH.CFG"
rm -f "$inst/data/TICKET."* "$inst/data/error.log"

printf '1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n' > "$inst/data/TICKET.7"
: > "$scratch/journal"
status=$(run_service)
[[ $status == 0 ]] || { cat "$scratch/journal" >&2; fail "the service's drawing failed with status $status"; }
compgen -G "$inst/data/TICKET.*" >/dev/null && fail "tickets left after the service's drawing"
grep -q 'Next Drawing is For' "$inst/host/LOGNOW.TXT" || fail "no drawing news in LOGNOW.TXT"
[[ $(tr -d '\r ' < "$inst/data/GP.DAT") != 1000 ]] || fail "the jackpot was not settled"
grep -q $'\x1b' "$scratch/journal" && fail "escape sequences in the journal"

# The README's cron line does the same: its command, run by sh as cron runs
# it, on this installation in place of /bbs/vph.
cron=$(sed -n '/^```cron$/,/^```$/p' "$source/README.md" | grep -v '^```')
[[ $(grep -c . <<<"$cron") == 1 ]] || fail "the README has no single cron line: $cron"
command=$(awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' <<<"$cron")
printf '1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n' > "$inst/data/TICKET.7"
news_before=$(wc -l < "$inst/host/LOGNOW.TXT")
sh -c "${command//\/bbs\/vph/$inst}" >"$scratch/cron.out" 2>&1 || { cat "$scratch/cron.out" >&2; fail "the cron line"; }
compgen -G "$inst/data/TICKET.*" >/dev/null && fail "tickets left after the cron line's drawing"
(( $(wc -l < "$inst/host/LOGNOW.TXT") > news_before )) || fail "no news from the cron line's drawing"
# Units installed for an installation whose VPH.CFG names another data
# directory follow VPH.CFG, not the build's options.
mkdir -p "$scratch/elsewhere"
dos=$(tr / '\\' <<<"$scratch/elsewhere/")   # written the DOS way, with "\"
D=$dos awk 'NR == 2 { print ENVIRON["D"] "\r"; next } { print }' "$inst/VPH.CFG" > "$scratch/cfg"
mv "$scratch/cfg" "$inst/VPH.CFG"
DESTDIR=$root install_into "$inst" --component systemd
[[ $(value WorkingDirectory) == "$scratch/elsewhere/" ]] ||
  fail "units for a moved data directory: WorkingDirectory=$(value WorkingDirectory)"
echo "systemd test passed"
