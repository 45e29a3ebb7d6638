#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present: installs the
# missing ones when it can (root, or sudo without a password), otherwise says
# exactly what to install and fails.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev libtelnet-dev)
packages+=(telnet)  # the client the whole-program telnet tests play the booth with
packages+=(libvterm-dev)  # a VT-style terminal the door tests render the caller's screen on
packages+=(faketime)  # steps the wall clock under a running door
packages+=(strace)  # kills and slows the real programs at a chosen system call
packages+=(time)  # the largest resident memory of a whole program run
# The installation's tests: manual pages and systemd units.
packages+=(groff-base man-db mandoc systemd)
if [[ "${1:-}" == "--pictures" ]]; then
  packages+=(tmux ansilove python3)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-dev)  # libFuzzer and clang's sanitizers (scripts/fuzz.sh)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  apt-get update -qq >/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq >/dev/null || true
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Please install them first:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
