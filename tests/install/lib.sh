# Shared by the installation tests: a scratch directory removed on exit,
# installing from the build tree, and failing with a message.
set -euo pipefail
build=${1:?build directory}
source=${2:?source directory}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vph-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Doors run by these tests offer no screen in the sysop's own attach directory.
export VPH_ATTACH=off

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# install DIR [cmake --install options...]
install_into() {
  local dir=$1
  shift
  cmake --install "$build" --prefix "$dir" "$@" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install into $dir"; }
}

# One line per file under DIR: its name and checksum (data files, not programs).
snapshot() {
  (cd "$1" && find . -type f ! -name 'VPH' ! -name 'VPHDRAW' ! -name 'VPHNPC' ! -name 'VPHCHECK' ! -name 'VPHATTACH' ! -name hostgame \
     ! -path './share/*' -print0 | sort -z | xargs -0 sha256sum)
}
