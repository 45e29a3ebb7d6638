#!/usr/bin/env python3
"""The books of scripts/cluster-test.sh, read on one machine of the cluster.

  cluster-books.py snapshot INSTALL STATE.json
      the state a phase starts from: jackpot, tickets, the stand-in's banks,
      the length of the news and of every mailbox
  cluster-books.py check INSTALL STATE.json PHASE_DIR FIGURES.json
      the books of one phase from its start, the hostgame outputs in
      PHASE_DIR (*.out, with *.rc and *.killed beside them) and, when the
      phase drew, PHASE_DIR/drawing.out: prints one line per problem, adds
      the phase's figures to FIGURES.json, exits 1 on a problem

The rules are the lottery test's: every ticket charged once, the jackpot
equal to its history (each sale's own jackpot, as its purchase message
tells it, exactly the chain from the starting jackpot, the drawing's
settlement in between), every winner paid once with its class's share and
announced once, the stand-in's banks agreeing with the bank lines, no
journal, working copy or hidden file left.
"""
import json
import os
import re
import sys

PRICE = 100
SHARES = {3: (1, 100), 4: (5, 100), 5: (15, 100), 6: (5, 10)}  # VPH.CFG lines 5 to 8
RESET = 1000
LIMIT = 5000000
LAST_PLAYER = 149


def config(install):
    with open(os.path.join(install, "VPH.CFG"), "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    return lines[0], lines[1]


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def jackpot(data):
    return int(read(data + "GP.DAT").split(b"\r\n")[0])


def tickets(data):
    return sorted(int(n[7:]) for n in os.listdir(data) if re.fullmatch(r"TICKET\.[0-9]+", n))


def ledger(host):
    banks, names = {}, {}
    for line in read(host + "STANDIN.DAT").decode("latin-1").splitlines():
        fields = line.split(" ", 4)
        if len(fields) == 5:
            banks[int(fields[0])] = int(fields[3])
            names[int(fields[0])] = fields[4]
    return banks, names


def snapshot(install):
    host, data = config(install)
    banks, _ = ledger(host)
    mail = {}
    for n in range(LAST_PLAYER + 1):
        mail[n] = len(read(host + "mail%d.DAT" % n))
    return {"jackpot": jackpot(data), "tickets": tickets(data), "banks": banks,
            "news": len(read(host + "LOGNOW.TXT")), "mail": mail}


def strip_codes(text):
    return re.sub(r"`.", "", text)


WORTH = re.compile(r"Current Jackpot is worth ([0-9,]+)  gold pieces\.")
WINNER = re.compile(r"(?:Winner ?([3-5]) out of 6|Grand Prize Winner ?(6) out of 6)")


def winner_class(text):
    m = WINNER.search(strip_codes(text))
    return int(m.group(1) or m.group(2)) if m else None


class Mail:
    """What the mail passes of a phase carried out, per player."""

    def __init__(self):
        self.charges = {}    # player: count
        self.deposits = {}   # player: [(amount, class)]
        self.worth = []      # each sale's own jackpot

    def add_message(self, player, lines):
        """One player's mail, as lines without colour codes."""
        text = "\n".join(lines)
        for line in lines:
            m = re.fullmatch(r"\s*\(charged to the bank: ([0-9]+) gold\)", line)
            if m:
                self.charges[player] = self.charges.get(player, 0) + 1
            m = re.fullmatch(r"\s*\(paid into the bank: ([0-9]+) gold\)", line)
            if m:
                self.deposits.setdefault(player, []).append([int(m.group(1)), None])
            m = WORTH.search(line)
            if m:
                self.worth.append(int(m.group(1).replace(",", "")))
        # The class line follows the deposit line in the prize message.
        if player in self.deposits and self.deposits[player][-1][1] is None:
            self.deposits[player][-1][1] = winner_class(text)

    def add_output(self, text):
        player, lines = None, []
        for line in text.splitlines():
            m = re.match(r"-- Mail for .* \(player ([0-9]+)\)$", line)
            if m or (player is not None and (line.startswith("-- ") or
                                              re.match(r".*: gold in hand ", line))):
                if player is not None:
                    self.add_message(player, lines)
                player, lines = (int(m.group(1)), []) if m else (None, [])
                continue
            if player is not None:
                lines.append(line)
        if player is not None:
            self.add_message(player, lines)

    def add_mailbox(self, player, raw):
        """Mail nobody took out (a number the stand-in has no player for)."""
        text = raw.decode("latin-1")
        for line in text.split("\r\n"):
            m = re.fullmatch(r"`b([0-9]+)", line)
            if m:
                self.deposits.setdefault(player, []).append([int(m.group(1)), winner_class(text)])
            if re.fullmatch(r"`b-([0-9]+)", line):
                self.charges[player] = self.charges.get(player, 0) + 1
            m = WORTH.search(strip_codes(line))
            if m:
                self.worth.append(int(m.group(1).replace(",", "")))


def prize(pot, k):
    part, whole = SHARES[k]
    return pot * part // whole


def check(install, start, phase_dir, figures_path):
    host, data = config(install)
    problems = []
    figures = json.load(open(figures_path)) if os.path.exists(figures_path) else {}

    def count(name, n=1):
        figures[name] = figures.get(name, 0) + n

    mail = Mail()
    outputs = sorted(f for f in os.listdir(phase_dir) if f.endswith(".out"))
    for name in outputs:
        path = os.path.join(phase_dir, name)
        text = read(path).decode("latin-1")
        if name == "drawing.out":
            continue
        mail.add_output(text)
        rc = read(path[:-4] + ".rc", b"?").strip().decode()
        killed = os.path.exists(path[:-4] + ".killed")
        if name.startswith("visit-"):
            count("visits")
            times = read(path[:-4] + ".time").split()
            if len(times) == 2:
                figures.setdefault("visit seconds", []).append(round(float(times[1]) - float(times[0]), 2))
        if killed and "VPH ended with status 137" in text:
            count("kills")
            continue
        if rc != "0":
            said = [strip_codes(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", l)).strip() for l in text.splitlines()]
            said = [l for l in said if l]
            error = [l for l in said if re.search(r"rror|denied|VPH ended", l)]
            tail = " | ".join(error or said[-3:])
            problems.append("%s ended with status %s: %s" % (name[:-4], rc, tail))
            if "Permission denied" in text and "PLAYER.VPH" in text:
                count("PLAYER.VPH refusals")
            if re.search(r"\b57\b", text):
                count("error 57 (ESTALE) ends")
    first_news = start["news"]
    news = read(host + "LOGNOW.TXT")[first_news:].decode("latin-1")
    banks, names = ledger(host)
    for n in range(LAST_PLAYER + 1):
        raw = read(host + "mail%d.DAT" % n)
        if n in banks:
            if raw:
                problems.append("mail%d.DAT: mail left after the last mail pass" % n)
        else:
            mail.add_mailbox(n, raw[start["mail"].get(str(n), 0):])

    j0, j1 = start["jackpot"], jackpot(data)
    t0, t1 = set(start["tickets"]), set(tickets(data))
    sales = sum(mail.charges.values())
    drew = os.path.exists(os.path.join(phase_dir, "drawing.out"))
    for p, c in sorted(mail.charges.items()):
        if p not in banks:
            problems.append("player %d (no player of the stand-in's) was charged" % p)
        # Without a drawing one sale a player; with one, a sale the drawing
        # scored and one after it at most.
        if c > (2 if drew and p in t1 else 1):
            problems.append("player %d charged %d times" % (p, c))
    if not drew:
        if not t0 <= t1:
            problems.append("tickets lost without a drawing: %s" % sorted(t0 - t1))
        for p in sorted(t1 - t0):
            if mail.charges.get(p, 0) != 1:
                problems.append("TICKET.%d sold, charged %d times" % (p, mail.charges.get(p, 0)))
        for p in sorted(set(mail.charges) - (t1 - t0)):
            problems.append("player %d charged without a new ticket" % p)
        chain = [j0 + PRICE * k for k in range(1, sales + 1)]
        pot, settled = None, None
        if j1 != j0 + PRICE * sales:
            problems.append("GP.DAT %d, not %d + %d sales of %d = %d" %
                            (j1, j0, sales, PRICE, j0 + PRICE * sales))
    else:
        rc = read(os.path.join(phase_dir, "drawing.rc"), b"?").strip().decode()
        if rc != "0":
            tail = " | ".join(l.strip() for l in read(os.path.join(phase_dir, "drawing.out"))
                              .decode("latin-1").splitlines()[-4:])
            problems.append("VPHNPC/VPHDRAW ended with status %s: %s" % (rc, tail))
        count("drawings")
        times = read(os.path.join(phase_dir, "drawing.time")).split()
        if len(times) == 2:
            figures.setdefault("drawing seconds (VPHNPC, VPHDRAW)", []).append(
                round(float(times[1]) - float(times[0]), 1))
        # Tickets after the drawing are the sales that followed it.
        after = len(t1)
        for p in sorted(t1):
            if mail.charges.get(p, 0) not in (1, 2):
                problems.append("TICKET.%d sold after the drawing, charged %d times" %
                                (p, mail.charges.get(p, 0)))
        before = sales - after
        pot = j0 + PRICE * before
        grand = any(k == 6 for ds in mail.deposits.values() for _, k in ds)
        settled = RESET if grand or 2 * pot >= LIMIT else 2 * pot
        chain = [j0 + PRICE * k for k in range(1, before + 1)] + \
                [settled + PRICE * k for k in range(1, after + 1)]
        if j1 != settled + PRICE * after:
            problems.append("GP.DAT %d, not %d (drawn on %d, %s) + %d sales after the drawing" %
                            (j1, settled, pot, "grand prize" if grand else "rolled over", after))
        count("sales during the drawing's phase", sales)
        count("sales after the drawing", after)
    if sorted(mail.worth) != sorted(chain):
        problems.append("the sales' jackpots %s are not the history %s" %
                        (sorted(mail.worth), sorted(chain)))
    count("sales", sales)

    # Winners: one deposit each, of the class's share; each announced once.
    paid = []
    for p, ds in sorted(mail.deposits.items()):
        if len(ds) > 1:
            problems.append("player %d paid %d times: %s" % (p, len(ds), ds))
        for amount, k in ds:
            if not drew:
                problems.append("player %d paid %d without a drawing" % (p, amount))
            elif k is None:
                problems.append("player %d paid %d without a winner's message" % (p, amount))
            elif amount != prize(pot, k):
                problems.append("player %d paid %d for %d of 6, not %d" % (p, amount, k, prize(pot, k)))
            paid.append((p, k))
    count("winners", len(paid))
    announced = [(m.group(1).strip(), int(m.group(2))) for m in re.finditer(
        r"`0([^\r\n]*) `2has won the Lottery!!\r\n[^\r\n]*?([3-6]) out of 6", news)]
    unnamed = []
    for p, k in paid:
        name = names.get(p)
        if name is not None and (name, k) in announced:
            announced.remove((name, k))
        else:
            unnamed.append((p, k))
    for p, k in unnamed:
        match = [a for a in announced if a[1] == k]
        if match:
            announced.remove(match[0])
        else:
            problems.append("player %d's prize (%d of 6) is not in the news" % (p, k))
    for name, k in announced:
        problems.append("news of a winner never paid: %s, %d of 6" % (name, k))

    # The stand-in's banks move by the bank lines its mail passes carried out.
    for p, bank in sorted(banks.items()):
        was = start["banks"].get(str(p), bank)
        moved = sum(a for a, _ in mail.deposits.get(p, [])) - PRICE * mail.charges.get(p, 0)
        if bank - was != moved:
            problems.append("player %d's bank moved %d, its bank lines %d" % (p, bank - was, moved))

    # Nothing half-done is left.
    for name in sorted(os.listdir(data)):
        # The drawings' record and the players' bulletins stay, as the jackpot does.
        if re.fullmatch(r"GP\.DAT|PLAYER\.VPH|VPHDRAW\.JNL|VPH\.LCK|TICKET\.[0-9]+|DRAWINGS\.LOG|VPHBULL\.(ANS|ASC)",
                        name):
            continue
        if name == "DOUBTS.VPH":
            problems.append("doubts recorded: %s" % read(data + name).decode("latin-1").strip())
            continue
        problems.append("left in the data directory: %s" % name)
    journal = read(data + "VPHDRAW.JNL").decode("latin-1").split("\r\n")
    journal = [line for line in journal if line]
    if journal and journal[-1] != "END":
        problems.append("VPHDRAW.JNL not finished: %s" % journal[-1])
    for name in sorted(os.listdir(host)):
        if not re.fullmatch(r"LOGNOW\.TXT|STANDIN\.DAT|INFO\.[0-9A-Za-z]+|mail[0-9]+\.DAT", name):
            problems.append("left in the host directory: %s" % name)

    count("problems", len(problems))
    json.dump(figures, open(figures_path, "w"), indent=1, sort_keys=True)
    for problem in problems:
        print("  PROBLEM: " + problem)
    return 1 if problems else 0


def main():
    if sys.argv[1] == "snapshot":
        json.dump(snapshot(sys.argv[2]), open(sys.argv[3], "w"))
        return 0
    if sys.argv[1] == "check":
        start = json.load(open(sys.argv[3]))
        return check(sys.argv[2], start, sys.argv[4], sys.argv[5])
    return 2


if __name__ == "__main__":
    sys.exit(main())
