#!/usr/bin/env bash
# Fails when the checkout has a file that git does not know of or a changed
# one (a test or script that wrote into the source tree), or when a file of
# the add-on's own stands in a folder the tests run in (build*/tests/...): a
# test that wrote into its working directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
left=$(git status --porcelain)
[[ -z $left ]] || { echo "FAIL: files left in the source tree:"; echo "$left"; exit 1; } >&2
shopt -s nullglob
dirs=(build*/tests)
if ((${#dirs[@]})); then
  written=$(find "${dirs[@]}" -path '*/CMakeFiles' -prune -o -type f \( -iname error.log -o -iname '*.DAT' \
    -o -iname 'SALE.*' -o -iname 'TICKET.*' -o -iname '*.LCK' -o -iname '*.VPH' -o -iname '*.JNL' \
    -o -iname DRAWINGS.LOG -o -iname LOGNOW.TXT -o -iname '*.CFG' \) -print)
  [[ -z $written ]] || { echo "FAIL: files a test left where the tests run:"; echo "$written"; exit 1; } >&2
fi
echo "the source tree is clean, and so are the folders the tests run in"
