#!/usr/bin/env bash
# scripts/deps.sh: every library the build links comes from a package in its
# list, and a package it cannot install is named in one line, with the
# failure status, before any build step could stop at the linker.
source "$(dirname "$0")/lib.sh"

deps=$source/scripts/deps.sh
mapfile -t listed < <("$deps" --list)
in_list() { local p; for p in "${listed[@]}"; do [[ $p == "$1" ]] && return 0; done; return 1; }

# The libraries on the build's link lines: -lNAME as the linker finds it (the
# static archive first, as for the static door), and archives named by path.
libraries=$(find "$build" -name link.txt -exec cat {} + | tr ' ' '\n' |
  sed -n -e 's/^-l\(.*\)/\1/p' -e 's/^\(\/usr\/.*\.\(a\|so\)\)$/\1/p' | sort -u)
[[ -n $libraries ]] || fail "no link lines found in $build"
owner() { { dpkg -S "$1" 2>/dev/null || true; } | sed -n '1s/:.*//p'; }
for lib in $libraries; do
  if [[ $lib == /* ]]; then
    file=$lib
  else
    file=$(g++ -print-file-name="lib$lib.a")
    [[ $file == /* ]] || file=$(g++ -print-file-name="lib$lib.so")
  fi
  [[ $file == /* ]] || fail "the linker finds no file for -l$lib"
  file=$(realpath -s "$file")
  # The name the linker opens (a -dev package's link), else the file it is.
  package=$(owner "$file")
  [[ -n $package ]] || package=$(owner "$(realpath "$file")")
  [[ -n $package ]] || fail "no Debian package holds $file (for $lib)"
  in_list "$package" || fail "the build links $file of $package, which deps.sh does not install"
done

# A fake system: dpkg-query reports the packages in $scratch/missing as not
# installed, apt-get installs them or fails as $FAKE_APT says, id gives
# $FAKE_UID and sudo is refused.
bin=$scratch/bin
mkdir -p "$bin"
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/sh
for p; do :; done
grep -qx -- "$p" "$FAKE_MISSING" && exit 1
printf 'install ok installed'
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/sh
[ "$1" = update ] && exit 0
if [ "$FAKE_APT" = fail ]; then
  for p; do case $p in -*|install) ;; *) echo "E: Unable to locate package $p" >&2; exit 100 ;; esac; done
fi
: > "$FAKE_MISSING"
FAKE
printf '#!/bin/sh\necho "$FAKE_UID"\n' >"$bin/id"
printf '#!/bin/sh\nexit 1\n' >"$bin/sudo"
chmod +x "$bin"/*

# uid apt missing... | status | lines on standard error | what they must name
rows=(
  "1000 ok   zlib1g-dev             | 1 | 1 | zlib1g-dev"
  "1000 ok   libtelnet-dev strace   | 1 | 1 | libtelnet-dev strace"
  "0    fail zlib1g-dev             | 1 | 2 | zlib1g-dev"
  "0    ok   zlib1g-dev libvterm-dev | 0 | 1 | zlib1g-dev libvterm-dev"
  "1000 ok                          | 0 | 0 | "
)
for row in "${rows[@]}"; do
  IFS='|' read -r setup want_status want_lines names <<<"$row"
  read -r uid apt missing <<<"$setup"
  printf '%s\n' $missing >"$scratch/missing"
  status=0
  FAKE_UID=$uid FAKE_APT=$apt FAKE_MISSING=$scratch/missing PATH=$bin:$PATH \
    "$deps" >"$scratch/out" 2>"$scratch/err" || status=$?
  [[ $status == $((want_status)) ]] || fail "[$row] status $status: $(cat "$scratch/err")"
  [[ ! -s $scratch/out ]] || fail "[$row] printed on standard output: $(cat "$scratch/out")"
  [[ $(grep -c . "$scratch/err") == $((want_lines)) ]] || fail "[$row] said: $(cat "$scratch/err")"
  for name in $names; do
    grep -q -- "$name" <(tail -n1 "$scratch/err") || fail "[$row] the last line does not name $name: $(cat "$scratch/err")"
  done
done
echo "deps test passed"
