#!/usr/bin/env bash
# Fails when the checkout has a file that git does not know of or a changed
# one: a test or script that wrote into the source tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
left=$(git status --porcelain)
[[ -z $left ]] || { echo "FAIL: files left in the source tree:"; echo "$left"; exit 1; } >&2
echo "the source tree is clean"
