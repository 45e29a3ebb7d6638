#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests use are present:
# installs the missing ones when it can (root, or sudo without a password),
# otherwise names them in one line and fails.
#   scripts/deps.sh              the build, the tests and the benchmarks
#   scripts/deps.sh --pictures   also what scripts/make-pictures.sh runs
#   scripts/deps.sh --package    also what scripts/package.sh runs
#   scripts/deps.sh --list [...] prints the packages, one a line, and installs nothing
# Each package is listed with what of it the build links or the tests run;
# tests/install/deps_test.sh checks every library the build links against
# this list.
set -euo pipefail

packages=(
  cmake make pkg-config            # configuring and building
  g++                              # the compiler, the C++ run-time and its static archive
  libc6-dev                        # libc.a of the static VPH, -lutil of the attach tests
  libncurses-dev                   # -lncursesw -ltinfo (static archives for VPH)
  libtelnet-dev                    # -ltelnet (static archive for VPH)
  zlib1g-dev                       # -lz: the static libtelnet archive needs zlib
  libgtest-dev libgmock-dev        # the test programs
  libvterm-dev                     # a VT-style terminal the door tests render the caller's screen on
  telnet                           # the client the whole-program telnet tests play the booth with
  faketime                         # steps the wall clock under a running door
  strace                           # kills and slows the real programs at a chosen system call
  time                             # the largest resident memory of a whole program run
  groff-base man-db mandoc         # the manual pages' tests
  systemd                          # systemd-analyze verify on the drawing's units
)
list=0
for arg in "$@"; do
  case $arg in
    --pictures) packages+=(tmux ansilove python3) ;;
    --package) packages+=(dpkg-dev lintian file) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;  # libFuzzer and clang's sanitizers (scripts/fuzz.sh)
    --list) list=1 ;;
    *) echo "usage: deps.sh [--pictures] [--package] [--fuzz] [--list]" >&2; exit 2 ;;
  esac
done
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing_now() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_now)
((${#missing[@]})) || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    echo "deps.sh: missing Debian packages; install them first: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
echo "deps.sh: installing the missing Debian packages: ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq >/dev/null 2>&1 || true
apt_log=$("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" 2>&1 \
  >/dev/null) || true
mapfile -t missing < <(missing_now)
((${#missing[@]})) || exit 0
reason=$(grep -m1 '^E:' <<<"$apt_log" || true)
echo "deps.sh: could not install the Debian packages ${missing[*]}${reason:+ ($reason)}" >&2
exit 1
