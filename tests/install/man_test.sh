#!/usr/bin/env bash
# Every manual page renders without a warning from groff and passes mandoc's
# lint, and each is installed with the programs.
source "$(dirname "$0")/lib.sh"

inst=$scratch/vph
install_into "$inst"
for name in VPH.1 VPHDRAW.1 VPHNPC.1 VPHCHECK.1 VPHATTACH.1 hostgame.1; do
  page=$source/man/$name
  [[ -f $inst/share/man/man1/$name ]] || fail "$name not installed"
  out=$(groff -ww -z -man "$page" 2>&1) || fail "groff on $name"
  [[ -z $out ]] || fail "groff warns on $name: $out"
  out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc on $name: $out"
  [[ -z $out ]] || fail "mandoc warns on $name: $out"
  out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) || fail "man -l on $name"
  [[ -z $out ]] || fail "man -l warns on $name: $out"
done
echo "man test passed"
