#!/usr/bin/env bash
# Builds the Debian package vph_VERSION_amd64.deb from this checkout, for
# `apt install ./vph_VERSION_amd64.deb`, and runs lintian on it.
#   scripts/package.sh [--version VERSION] [--out DIR]
# The programs go to /usr/lib/vph/ (VPH.CFG there is a link to the conffile
# /etc/vph/VPH.CFG, so the programs find it beside them), the five the sysop
# runs also to /usr/bin, the manual pages to /usr/share/man, the nightly
# drawing's units to /lib/systemd/system (not enabled), the README and an
# example VPH.CFG to /usr/share/doc/vph.  The package holds no data: the
# sysop makes the data directory and the first GP.DAT (see the README).
# Builds in build-package/ (or $VPH_PACKAGE_BUILD_DIR); prints the package's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version="" out=$top
while (($#)); do
  case $1 in
    --version) version=${2:?--version VERSION}; shift ;;
    --out) out=${2:?--out DIR}; shift ;;
    *) echo "usage: package.sh [--version VERSION] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $version ]]; then
  # 1.10, the programs' own version, and the number of commits, which grows
  # from one build of the branch to the next.
  commits=$(git -C "$top" rev-list --count HEAD 2>/dev/null || echo 0)
  version=1.10.$commits
fi
[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || { echo "package.sh: \"$version\" is not a version" >&2; exit 2; }
"$top/scripts/deps.sh" --package
arch=$(dpkg --print-architecture)
mkdir -p "$out"
out=$(cd "$out" && pwd)
deb=$out/vph_${version}_$arch.deb

# Debian's hardening flags, and the directories as the package lays them out.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build=${VPH_PACKAGE_BUILD_DIR:-$top/build-package}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVPH_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr/lib/vph -DVPH_MAN_DIR=/usr/share/man \
  -DVPH_HOST_DIR=/srv/bbs/lord/ -DVPH_DATA_DIR=/srv/bbs/vph/ -DVPH_USER=bbs \
  -DVPH_SYSTEMD_DIR=/lib/systemd/system >/dev/null
cmake --build "$build" -j"$(nproc)" -- --no-print-directory >/dev/null || {
  cmake --build "$build" -j1
  exit 1
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/vph-package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
for component in programs data systemd; do
  DESTDIR=$root cmake --install "$build" --component "$component" >"$stage/install.log" 2>&1 ||
    { cat "$stage/install.log" >&2; exit 1; }
done
lib=$root/usr/lib/vph
doc=$root/usr/share/doc/vph
# The sysop's data is no part of the package; the configuration is a conffile.
rm -rf "$root/srv" "$root/usr/lib/vph/.vph-installed"
install -d "$root/etc/vph" "$doc/examples" "$root/usr/bin"
mv "$lib/VPH.CFG" "$root/etc/vph/VPH.CFG"
chmod 644 "$root/etc/vph/VPH.CFG"
cp "$root/etc/vph/VPH.CFG" "$doc/examples/VPH.CFG"
ln -s /etc/vph/VPH.CFG "$lib/VPH.CFG"
for program in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$program"
done
for program in VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH; do
  ln -s ../lib/vph/$program "$root/usr/bin/$program"
done
gzip -9n "$root"/usr/share/man/man1/*.1
gzip -9n <"$top/README.md" >"$doc/README.md.gz"
when=$(git -C "$top" log -1 --format=%cD 2>/dev/null || date -R)
cat >"$stage/changelog" <<EOF
vph ($version) unstable; urgency=medium

  * Built from the source tree.

 -- Varek's Wager Den maintainers <sysop@vph.invalid>  $when
EOF
gzip -9n <"$stage/changelog" >"$doc/changelog.gz"
cat >"$doc/copyright" <<'EOF'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vph
Comment: Varek's Wager Den, a lottery add-on for the BBS door game Legend of
 the Red Dragon.

Files: *
Copyright: 2026-2027 the Varek's Wager Den authors
License: none-stated
 No licence has been stated for this software; all rights are reserved by
 its authors.
EOF

# VPH is linked whole from the static archives, so that a visit starts
# without the dynamic loader (see the README's Performance); lintian takes
# the static PIE for a shared library and finds ncurses and zlib inside it.
install -d "$root/usr/share/lintian/overrides"
cat >"$root/usr/share/lintian/overrides/vph" <<'EOF'
vph: embedded-library ncurses [usr/lib/vph/VPH]
vph: embedded-library zlib [usr/lib/vph/VPH]
vph: shared-library-lacks-prerequisites [usr/lib/vph/VPH]
EOF

# The maintainer scripts: the drawing's units made known to a running
# systemd, the timer stopped when the package goes, and on purge the switch
# `systemctl enable` made for this package's timer.  None of them touches
# the data or the host game's directory.
install -d "$root/DEBIAN"
cat >"$root/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
if [ "$1" = configure ] && [ -d /run/systemd/system ]; then
	systemctl --system daemon-reload >/dev/null || true
	deb-systemd-invoke try-restart vph-drawing.timer >/dev/null || true
fi
EOF
cat >"$root/DEBIAN/prerm" <<'EOF'
#!/bin/sh
set -e
# A drawing under way runs to its end; the timer starts no other.
if [ "$1" = remove ] && [ -d /run/systemd/system ]; then
	deb-systemd-invoke stop vph-drawing.timer >/dev/null || true
fi
EOF
cat >"$root/DEBIAN/postrm" <<'EOF'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
	systemctl --system daemon-reload >/dev/null || true
fi
if [ "$1" = purge ]; then
	wants=/etc/systemd/system/timers.target.wants/vph-drawing.timer
	case "$(readlink "$wants" 2>/dev/null || true)" in
		*/systemd/system/vph-drawing.timer) rm -f "$wants" ;;
	esac
	rmdir /etc/systemd/system/timers.target.wants 2>/dev/null || true
fi
EOF
chmod 755 "$root"/DEBIAN/postinst "$root"/DEBIAN/prerm "$root"/DEBIAN/postrm
echo /etc/vph/VPH.CFG >"$root/DEBIAN/conffiles"

# The shared libraries' packages, as dpkg-shlibdeps finds them.
mkdir -p "$stage/src/debian"
printf 'Source: vph\n\nPackage: vph\nArchitecture: any\n' >"$stage/src/debian/control"
depends=$(cd "$stage/src" && dpkg-shlibdeps -O "$lib/VPHDRAW" "$lib/VPHNPC" "$lib/VPHCHECK" \
  "$lib/VPHATTACH" "$lib/hostgame" 2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') ||
  { cat "$stage/shlibdeps.log" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: vph
Version: $version
Architecture: $arch
Maintainer: Varek's Wager Den maintainers <sysop@vph.invalid>
Installed-Size: $size
Depends: $depends
Section: misc
Priority: optional
Description: lottery add-on for the BBS door game Legend of the Red Dragon
 Varek's Wager Den is a lottery booth for the door game Legend of the Red
 Dragon: VPH, the door program, sells the tickets, VPHNPC gives the
 non-player characters theirs, and VPHDRAW draws, pays the winners by the
 host game's mail and announces them in its news.  VPHCHECK says what is
 wrong with an installation and VPHATTACH lets the sysop watch and serve a
 node.  The nightly drawing's systemd timer is installed, not enabled.
EOF
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
# (lintian's warning about running as root is no finding of the package's)
lintian --fail-on error,warning "$deb" 2>&1 | { grep -v '^running with root privileges' || true; } >&2
echo "$deb"
