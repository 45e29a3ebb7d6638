#!/usr/bin/env bash
# The Debian package on a fresh Debian machine: installed with apt from the
# file, the README's first set-up, a visit and a drawing, an upgrade to a
# rebuilt package, removal and purge; after each step the sysop's
# configuration and data are as the sysop left them, and after the purge
# nothing of the package is left.
#   tests/install/package_test.sh            (as root) builds the package twice
#       with scripts/package.sh and runs the rest in a fresh Debian root
#       through fresh-debian.sh ($VPH_FRESH_DEBIAN, else ../shared/ beside
#       the checkout)
#   tests/install/package_test.sh --inside OLD.deb NEW.deb   the steps, as
#       root on the machine itself
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ ${1:-} != --inside ]]; then
  fresh=${VPH_FRESH_DEBIAN:-$top/../shared/fresh-debian.sh}
  [[ -f $fresh ]] || fail "no fresh-debian.sh at $fresh (set VPH_FRESH_DEBIAN)"
  work=$(mktemp -d "${TMPDIR:-/tmp}/vph-package-test-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  start=$SECONDS
  old=$("$top/scripts/package.sh" --version 1.10.0~test1 --out "$work/debs")
  new=$("$top/scripts/package.sh" --version 1.10.0~test2 --out "$work/debs")
  echo "== package.sh: two packages built and passed by lintian in $((SECONDS - start)) s"
  # fresh-debian.sh copies a clone of a commit into the root: this checkout's
  # HEAD with the two packages added.
  git clone -q "$top" "$work/repo"
  mkdir "$work/repo/debs"
  cp "$old" "$new" "$work/repo/debs/"
  git -C "$work/repo" add debs
  git -C "$work/repo" -c user.name=package-test -c user.email=package-test@vph.invalid \
    commit -qm "the packages under test"
  # The root fresh-debian.sh makes is a directory of mode 0700: a machine's
  # "/" is 0755, which the BBS's user needs to reach anything.
  bash "$fresh" --repo "$work/repo" 'chmod 755 /' \
    "tests/install/package_test.sh --inside debs/${old##*/} debs/${new##*/}"
  exit 0
fi

old=$(realpath "${2:?OLD.deb}")
new=$(realpath "${3:?NEW.deb}")
[[ $(id -u) == 0 ]] || fail "--inside needs root"
export DEBIAN_FRONTEND=noninteractive
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
apt() {
  apt-get -y -q -o Dpkg::Options::=--force-confold "$@" >"$logs/apt" 2>&1 ||
    { cat "$logs/apt" >&2; fail "apt-get $*"; }
}
version() { dpkg-query -W -f='${Version}' vph 2>/dev/null || true; }
state() { dpkg-query -W -f='${db:Status-Abbrev}' vph 2>/dev/null | tr -d ' ' || true; }
# Every file of the sysop's areas with its owner, mode and checksum.
# (/etc/vph is gone after the purge: find's complaint about it is no fault.)
sysop_files() {
  { find /srv /etc/vph /etc/systemd -xdev \( -type f -o -type l \) -printf '%p %u %m %l\n' 2>/dev/null || true; } | sort
  { find /srv /etc/vph -xdev -type f -exec sha256sum {} + 2>/dev/null || true; } | sort
}

apt update
# A sysop's machine has systemd and man; nothing of the build is here.
apt install systemd man-db
dpkg-query -W g++ >/dev/null 2>&1 && fail "the root has the compiler: not a fresh machine"
[[ -z $(find /srv -mindepth 1) ]] || fail "/srv is not empty before the install"

echo "== install $(basename "$old")"
apt install "$old"
[[ $(state) == ii && $(version) == 1.10.0~test1 ]] || fail "not installed: $(state) $(version)"
[[ -z $(find /srv -mindepth 1) ]] || fail "the install made files in /srv: $(find /srv -mindepth 1)"
[[ $(readlink /usr/lib/vph/VPH.CFG) == /etc/vph/VPH.CFG ]] || fail "/usr/lib/vph/VPH.CFG is no link to /etc"
dpkg-query -W -f='${Conffiles}' vph | grep -q '^ /etc/vph/VPH.CFG ' || fail "VPH.CFG is no conffile"
[[ $(grep -c $'\r$' /etc/vph/VPH.CFG) == 11 && $(wc -l </etc/vph/VPH.CFG) == 11 ]] ||
  fail "VPH.CFG is not eleven CR LF lines"
cmp -s /etc/vph/VPH.CFG /usr/share/doc/vph/examples/VPH.CFG || fail "no example VPH.CFG"
[[ -s /usr/share/doc/vph/README.md.gz && -s /usr/share/doc/vph/copyright ]] || fail "no README or copyright"
for page in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame; do
  [[ $(man -w "$page") == /usr/share/man/man1/$page.1.gz ]] || fail "man does not find $page"
done
for program in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not on the path"
done
units=(/lib/systemd/system/vph-drawing.service /lib/systemd/system/vph-drawing.timer)
systemd-analyze verify "${units[@]}" >"$logs/verify" 2>&1 || { cat "$logs/verify" >&2; fail "systemd-analyze verify"; }
[[ ! -s $logs/verify ]] || { cat "$logs/verify" >&2; fail "systemd-analyze verify warns"; }
[[ $(systemctl is-enabled vph-drawing.timer 2>&1) == disabled ]] ||
  fail "the timer is not installed disabled: $(systemctl is-enabled vph-drawing.timer 2>&1)"

echo "== the README's first set-up, a visit and a drawing"
setup=$(sed -n '/^<!-- the package.s first set-up -->$/,/^```$/p' "$top/README.md" | sed '1,2d;$d')
[[ -n $setup ]] || fail "the README has no first set-up for the package"
bash -euo pipefail -c "$setup" >"$logs/setup" 2>&1 || { cat "$logs/setup" >&2; fail "the README's set-up"; }
problems=$(VPHCHECK --user bbs 2>&1) || fail "VPHCHECK after the set-up: $problems"
[[ -z $problems ]] || fail "VPHCHECK after the set-up: $problems"
data=/srv/bbs/vph host=/srv/bbs/lord
(cd "$data" && runuser -u bbs -- /usr/lib/vph/hostgame /usr/lib/vph visit 5 1 --keys "pg ") \
  >"$logs/visit" 2>&1 || { cat "$logs/visit" >&2; fail "the visit"; }
[[ -f $data/TICKET.5 ]] || fail "no ticket after the visit"
[[ $(tr -d '\r ' <"$data/GP.DAT") == 1100 ]] || fail "the sale's jackpot: $(cat "$data/GP.DAT")"
# The service's own commands, as systemd runs them: its user, its directory.
dir=$(sed -n 's/^WorkingDirectory=//p' "${units[0]}")
user=$(sed -n 's/^User=//p' "${units[0]}")
[[ $dir == "$data/" && $user == bbs ]] || fail "the service runs as $user in $dir"
(cd "$dir" && runuser -u "$user" -- /usr/lib/vph/VPHNPC && runuser -u "$user" -- /usr/lib/vph/VPHDRAW) \
  >"$logs/drawing" 2>&1 || { cat "$logs/drawing" >&2; fail "the drawing"; }
compgen -G "$data/TICKET.*" >/dev/null && fail "tickets left after the drawing"
grep -q 'Next Drawing is For' "$host/LOGNOW.TXT" || fail "no drawing news"
[[ $(stat -c %U "$data/GP.DAT" "$data/PLAYER.VPH" | sort -u) == bbs ]] || fail "data files not the BBS user's"

echo "== the sysop's changes, then the upgrade to $(basename "$new")"
sed -i '4s/.*/250\r/' /etc/vph/VPH.CFG
systemctl enable vph-drawing.timer >/dev/null 2>&1
mkdir -p /etc/systemd/system/vph-drawing.service.d
printf '[Service]\nNice=5\n' >/etc/systemd/system/vph-drawing.service.d/nice.conf
printf 'x\r\n' >"$data/error.log"
before=$(sysop_files)
apt install "$new"
[[ $(state) == ii && $(version) == 1.10.0~test2 ]] || fail "not upgraded: $(state) $(version)"
[[ $(sysop_files) == "$before" ]] || fail "the upgrade changed the sysop's files:
$(diff <(echo "$before") <(sysop_files))"
[[ $(systemctl is-enabled vph-drawing.timer 2>&1) == enabled ]] || fail "the upgrade disabled the timer"
problems=$(VPHCHECK --user bbs 2>&1) || fail "VPHCHECK after the upgrade: $problems"
(cd "$data" && runuser -u bbs -- /usr/lib/vph/hostgame /usr/lib/vph visit 12 2 --keys "pg ") \
  >"$logs/visit" 2>&1 || { cat "$logs/visit" >&2; fail "the visit after the upgrade"; }
grep -q 'charged to the bank: 250' "$logs/visit" || fail "the upgrade lost the sysop's price"

echo "== remove"
files=$(dpkg -L vph)
before=$(sysop_files)
apt remove vph
[[ $(state) == rc ]] || fail "after remove: $(state)"
[[ ! -e /usr/lib/vph && ! -e /usr/bin/VPH && ! -e ${units[0]} ]] || fail "programs or units left after remove"
[[ $(sysop_files) == "$before" ]] || fail "the removal changed the sysop's files:
$(diff <(echo "$before") <(sysop_files))"

echo "== purge"
apt purge vph
[[ -z $(state) || $(state) == un ]] || fail "after purge: $(state)"
[[ ! -e /etc/vph ]] || fail "/etc/vph left after the purge"
[[ ! -L /etc/systemd/system/timers.target.wants/vph-drawing.timer ]] || fail "the timer's switch left after the purge"
while IFS= read -r path; do
  [[ -e $path || -L $path ]] || continue
  # Only the directories other packages share (/lib may be a link to /usr/lib).
  [[ -d $path && $path != *vph* ]] || fail "$path left after the purge"
done <<<"$files"
# Not the package's either: the door's attach directory of the BBS's user
# in /tmp, man's cache of the pages it showed (cleaned by man-db itself).
left=$(find / -xdev \( -path /src -o -path /srv -o -path /proc -o -path /sys -o -path /dev \
  -o -path /etc/systemd/system/vph-drawing.service.d -o -path /tmp -o -path /var/cache/man \) -prune \
  -o -iname '*vph*' -print 2>&1 || true)
[[ -z $left ]] || fail "left after the purge: $left"
# The sysop's data and own drop-in stay; only the timer's switch went.
after=$(sysop_files)
expected=$(grep -v -e 'timers.target.wants/vph-drawing.timer' -e '/etc/vph/' <<<"$before" || true)
[[ $after == "$expected" ]] ||
  fail "the purge changed the sysop's files:
$(diff <(echo "$expected") <(echo "$after"))"
echo "package test passed"
