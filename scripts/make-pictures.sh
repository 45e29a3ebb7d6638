#!/usr/bin/env bash
# Makes the README's pictures from the door's real output: VPH runs in local
# mode on a sample installation inside a detached 80 x 25 tmux window, is
# played like a sysop at the console (the booth, a ticket picked by the Gods,
# the leaving scene), and the window's cells, with the status rows, are turned
# into a CP437 ANSI file that Debian's ansilove renders as a PNG.
#   scripts/make-pictures.sh [OUT_DIR]      (default: docs/pictures)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/pictures}
"$top/scripts/deps.sh" --pictures
"$top/scripts/build.sh"
build=${VPH_BUILD_DIR:-$top/build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vph-pictures-XXXXXX")
socket=vph-pictures-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

inst=$scratch/vph
cmake --install "$build" --prefix "$inst" >/dev/null
# The drop file as the host game writes it: player 7, ANSI, 30 minutes,
# local mode (port 0).
printf '%s\r\n' 7 3 0 0 30 Galahad John Smith 0 0 'Local' '' 0 0 > "$inst/host/INFO.1"

tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s booth \
  "cd '$inst/data' && LANG=C.UTF-8 '$inst/VPH' 1; sleep 30"

# Waits until the window shows `text` (10 seconds at most).
wait_for() {
  for _ in $(seq 100); do
    tmux -L "$socket" capture-pane -p -t booth | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "make-pictures.sh: the door never showed \"$1\"" >&2
  tmux -L "$socket" capture-pane -p -t booth >&2
  exit 1
}

# The window's cells as SGR-coloured UTF-8 lines, trailing blanks kept.
capture() { tmux -L "$socket" capture-pane -e -N -p -t booth > "$scratch/$1.txt"; }

wait_for "What do you wish to do?"
capture booth
tmux -L "$socket" send-keys -t booth p
wait_for "Whadya Choose"
tmux -L "$socket" send-keys -t booth g
wait_for "Press a key to Continue"
tmux -L "$socket" send-keys -t booth x
wait_for "Current Jackpot is worth"
capture leaving

mkdir -p "$out"
for picture in booth leaving; do
  python3 - "$scratch/$picture.txt" "$scratch/$picture.ans" <<'EOF'
# tmux's capture (SGR colours carried from cell to cell and line to line)
# to an 80 x 25 grid, written back as a CP437 ANSI file: each row placed by
# cursor position, each change of colour a full SGR of the PC's 16 colours
# (bold for a bright foreground, blink, read as iCE colour, for a bright
# background).
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
rows, cols = 25, 80
grid = [[(" ", 7, 0) for _ in range(cols)] for _ in range(rows)]
fg, bg, bold, reverse = 7, 0, False, False
PC = [0, 4, 2, 6, 1, 5, 3, 7]  # ANSI colour order to PC colour order

def sgr(params):
    global fg, bg, bold, reverse
    values = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(values):
        v = values[i]
        if v == 0:
            fg, bg, bold, reverse = 7, 0, False, False
        elif v == 1:
            bold = True
        elif v == 22:
            bold = False
        elif v == 7:
            reverse = True
        elif v == 27:
            reverse = False
        elif 30 <= v <= 37:
            fg = PC[v - 30]
        elif 90 <= v <= 97:
            fg = PC[v - 90] + 8
        elif v == 39:
            fg = 7
        elif 40 <= v <= 47:
            bg = PC[v - 40]
        elif 100 <= v <= 107:
            bg = PC[v - 100] + 8
        elif v == 49:
            bg = 0
        elif v in (38, 48) and i + 2 < len(values) and values[i + 1] == 5:
            n = values[i + 2]
            colour = (PC[n] if n < 8 else PC[n - 8] + 8) if n < 16 else 7
            if v == 38:
                fg = colour
            else:
                bg = colour
            i += 2
        i += 1

for row, line in enumerate(text.split("\n")[:rows]):
    col = 0
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        if part.startswith("\x1b["):
            sgr(part[2:-1])
            continue
        for ch in part:
            if col < cols:
                f, b = (bg, fg) if reverse else (fg, bg)
                if bold and f < 8:
                    f += 8
                grid[row][col] = (ch, f, b)
            col += 1

out = bytearray(b"\x1b[0m\x1b[2J")
for row in range(rows):
    out += b"\x1b[%d;1H" % (row + 1)
    last = None
    for ch, f, b in grid[row]:
        if (f, b) != last:
            codes = ["0"]
            if f >= 8:
                codes.append("1")
            if b >= 8:
                codes.append("5")
            codes += ["3%d" % PC.index(f % 8), "4%d" % PC.index(b % 8)]
            out += ("\x1b[" + ";".join(codes) + "m").encode()
            last = (f, b)
        out += ch.encode("cp437", errors="replace")
open(sys.argv[2], "wb").write(bytes(out))
EOF
  ansilove -q -i -c 80 -o "$out/$picture.png" "$scratch/$picture.ans" >/dev/null
  echo "$out/$picture.png"
done
