#include "sale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "clock.h"
#include "error.h"
#include "fatal.h"
#include "fault.h"
#include "file_io.h"
#include "host_files.h"
#include "text.h"

namespace {

// The fault seam for the two changes made here by hand: creating the journal
// and removing it.
void BeforeChange(FileChange change, const std::string& path) {
  if (int err = FaultBefore(change, path)) {
    errno = err;
    FailErrno(path);
  }
}

// How far a sale came.  The letters are what the journal's first line holds.
enum State : char {
  kBegun = 'B',        // the ticket may have been written; nothing else (undo)
  kTicket = 'T',       // the ticket is written; the jackpot not yet touched
  kApplying = 'J',     // GP.DAT is going from `from` to `to` (the price added)
  kJackpotDone = 'D',  // the jackpot holds `to`; the message is not yet mailed
  kMailing = 'A',      // the message is being appended at `mail_at`
  kUndoing = 'U',      // GP.DAT is going back from `from` to `to`; then undo
};

struct Journal {
  char state = kBegun;
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int64_t mail_at = -1;  // mailbox length before the message, once known
  std::int64_t mail_stamp_s = 0;   // the mailbox's change time (st_ctim) when
  std::int64_t mail_stamp_ns = 0;  // mail_at was recorded: seconds, nanoseconds
  std::string price;          // configuration line 4 as written
};

// An open journal held under its exclusive lock.
struct HeldJournal {
  FileHandle file;
  std::size_t length = 0;  // every rewrite has exactly this length
  int player = 0;
  Journal j;
  bool readable = true;  // false: the sale died creating it, before any ticket
};

std::string JournalText(const Journal& j) {
  return TextLines({std::string(1, j.state), NumberText(j.from), NumberText(j.to),
                    NumberText(j.mail_at), j.price, NumberText(j.mail_stamp_s),
                    NumberText(j.mail_stamp_ns)});
}

bool ParseJournal(const std::string& bytes, Journal& j) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  // Seven lines; a journal of five (written before the mailbox's change time
  // was kept) has no stamp, which only makes a recovery more careful.
  for (int i = 0; i < 7; ++i) {
    std::string::size_type end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      if (i < 5) return false;
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  lines.resize(7, " 0");
  if (lines[0].size() != 1 || std::string("BTJDAU").find(lines[0][0]) == std::string::npos) {
    return false;
  }
  j.state = lines[0][0];
  j.from = static_cast<std::int32_t>(TextValue(lines[1]));
  j.to = static_cast<std::int32_t>(TextValue(lines[2]));
  j.mail_at = static_cast<std::int64_t>(TextValue(lines[3]));
  j.price = lines[4];
  j.mail_stamp_s = static_cast<std::int64_t>(TextValue(lines[5]));
  j.mail_stamp_ns = static_cast<std::int64_t>(TextValue(lines[6]));
  return true;
}

// The journal rewritten in place at its fixed length (blank padded), so the
// rewrite needs no new room on the disk and keeps the lock of its handle.
void SaveJournal(HeldJournal& held) {
  std::string bytes = JournalText(held.j);
  bytes.resize(std::max(bytes.size(), held.length), ' ');
  WriteAt(held.file, 0, bytes);
}

std::string JournalPath(const Config& config, int player) {
  return config.data_dir + SaleJournalName(player);
}
std::string TicketPath(const Config& config, int player) {
  return config.data_dir + TicketName(player);
}
std::string JackpotPath(const Config& config) { return config.data_dir + kJackpotFile; }
std::string MailboxPath(const Config& config, int player) {
  return config.host_dir + MailboxName(player);
}

bool SameFile(const FileHandle& file) {
  struct stat held {}, named {};
  if (fstat(file.fd(), &held) != 0 || stat(file.path().c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes a journal whose sale is no longer running: false when it is gone or
// a live sale holds it.  An unreadable journal is one whose sale died while
// creating it, before its ticket.
bool ClaimJournal(const std::string& path, int player, HeldJournal& held) {
  try {
    held.file = OpenFile(path, OpenMode::kUpdate);
    LockRange(held.file, 0, 0, true);
  } catch (const RunError& error) {
    if (error.code == kFileNotFound || error.code == kPermissionDenied) return false;
    throw;
  }
  if (!SameFile(held.file)) return false;
  const std::string bytes = ReadAll(held.file);
  held.length = bytes.size();
  held.player = player;
  held.readable = ParseJournal(bytes, held.j);
  if (!held.readable) held.j = Journal{};
  return true;
}

// The entries of the data directory (none when it cannot be read).
std::vector<std::filesystem::path> DataDirEntries(const Config& config) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  const std::string dir = config.data_dir.empty() ? "." : config.data_dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    entries.push_back(entry.path());
  }
  return entries;
}

// The player numbers of the journals in the data directory.
std::vector<int> JournalPlayers(const Config& config) {
  std::vector<int> players;
  for (const auto& entry : DataDirEntries(config)) {
    const std::string name = entry.filename().string();
    if (UpperCase(name.substr(0, 5)) != "SALE." || name.size() < 6 || name.size() > 10) continue;
    const std::string digits = name.substr(5);
    if (!AllDigits(digits)) continue;
    const int player = std::stoi(digits);
    if (TrimmedNumberText(player) == digits) players.push_back(player);
  }
  std::sort(players.begin(), players.end());
  return players;
}

// The validated jackpot of the GP.DAT the caller holds locked.
std::int32_t LockedJackpot(const FileHandle& gp) {
  const std::string bytes = ReadAll(gp);
  return JackpotValue(FirstLine(bytes), gp.path());
}

void RewriteJackpot(const FileHandle& gp, std::int32_t value) {
  const std::string line = TextLine(NumberText(value));
  RewriteInPlace(gp, 0, [&] { WriteAt(gp, 0, line); }, static_cast<off_t>(line.size()));
}

void LogSale(int player, const std::string& what) {
  try {
    AppendErrorLog(TextLines({DateText() + "    " + TimeText(),
                              "Sale of " + TicketName(player) + ": " + what, " "}));
  } catch (const RunError&) {
    // The record is a note for the sysop; the money is already in order.
  }
}

// A journal that is changing GP.DAT finishes that change: the jackpot goes to
// `to` unless it holds it already.  The caller holds the GP.DAT lock.
void FinishJackpotChange(const FileHandle& gp, HeldJournal& held) {
  const std::int32_t value = LockedJackpot(gp);
  if (value == held.j.from) {
    RewriteJackpot(gp, held.j.to);
  } else if (value != held.j.to) {
    LogSale(held.player, "jackpot found at" + NumberText(value) + " instead of" +
                             NumberText(held.j.from) + " or" + NumberText(held.j.to) +
                             "; left as found");
  }
  held.j.state = held.j.state == kApplying ? kJackpotDone : kBegun;
  SaveJournal(held);
}

// Sales that died while changing GP.DAT are settled before any other change
// of it, so that the value found decides each of them.
void SettleDeadJackpotChanges(const Config& config, const FileHandle& gp, int own_player) {
  for (int player : JournalPlayers(config)) {
    if (player == own_player) continue;
    HeldJournal other;
    if (!ClaimJournal(JournalPath(config, player), player, other)) continue;
    if (other.j.state == kApplying || other.j.state == kUndoing) {
      FinishJackpotChange(gp, other);
      LogSale(player, "jackpot change finished after an interruption");
    }
  }
}

// Opens the file and takes its exclusive lock, waiting out another holder.
FileHandle OpenLocked(const std::string& path, OpenMode mode) {
  return StepSoon([&] {
    FileHandle file = OpenFile(path, mode);
    LockRange(file, 0, 0, true);
    return file;
  });
}

// Adds the price (state T) or takes it back (state D or A), or finishes a
// change the journal records (J, U), all under the GP.DAT lock.
void ChangeJackpot(const Config& config, HeldJournal& held) {
  FileHandle gp = OpenLocked(JackpotPath(config), OpenMode::kUpdate);
  SettleDeadJackpotChanges(config, gp, held.player);
  const std::int32_t value = LockedJackpot(gp);
  if (held.j.state == kTicket) {
    held.j.from = value;
    held.j.to = ToInt32(static_cast<double>(value) + TextValue(held.j.price));
    JackpotValue(NumberText(held.j.to), gp.path());  // never what the next reader refuses
    held.j.state = kApplying;
    SaveJournal(held);
  } else if (held.j.state == kJackpotDone || held.j.state == kMailing) {
    held.j.from = value;
    held.j.to = ToInt32(static_cast<double>(value) - TextValue(held.j.price));
    held.j.state = kUndoing;
    SaveJournal(held);
  }
  FinishJackpotChange(gp, held);
  UnlockRange(gp, 0, 0);
  gp.Close();
}

// Appends the purchase message under the mailbox's exclusive lock (the one
// FAPPEND and the host game take), having recorded where it starts.  In state
// A a message already standing at the recorded place is not sent twice.
void MailCharge(const Config& config, HeldJournal& held) {
  const std::string message = TextLines(PurchaseMessage(held.j.price, held.j.to));
  const std::string path = MailboxPath(config, held.player);
  FileHandle mailbox = OpenLocked(path, OpenMode::kBytesShared);
  const off_t length = FileLength(mailbox);
  struct stat now {};
  if (fstat(mailbox.fd(), &now) != 0) FailErrno(path);
  bool sent = false;
  off_t append_at = length;
  if (held.j.state == kMailing && held.j.mail_at >= 0) {
    const bool untouched = length == held.j.mail_at && now.st_ctim.tv_sec == held.j.mail_stamp_s &&
                           now.st_ctim.tv_nsec == held.j.mail_stamp_ns;
    std::string tail;
    if (held.j.mail_at <= length) {
      tail = ReadAll(mailbox).substr(static_cast<std::size_t>(held.j.mail_at));
    }
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(tail.begin(), tail.end(), message.begin(), message.end()).first - tail.begin());
    // The charge line is whole once the empty line and it are in place.
    const std::size_t charge_end = TextLines({"", ChargeLine(held.j.price)}).size();
    if (untouched) {
      // Nobody changed the mailbox since the place was recorded: the sale
      // died before its message was written.
    } else if (!tail.empty() && same == tail.size() && same < message.size()) {
      // The message was cut short (a file size limit, a power cut) and
      // nothing stands behind it: it is written again over its start.
      append_at = static_cast<off_t>(held.j.mail_at);
    } else if (!tail.empty() && (same >= charge_end || tail.find(message) != std::string::npos)) {
      // Its charge line is there, whole or followed by the rest of it and
      // by what others appended since (a prize may also stand before it).
      sent = true;
    } else {
      // The mailbox changed since and the message is not where it was put:
      // the host game may have taken it out with the charge, or the sale
      // died before writing it.  Charging twice is the worse mistake.
      sent = true;
      LogSale(held.player, "the charge of " + Trim(held.j.price) + " gold may or may not have reached " +
                               path + " (the mailbox changed since); it is not sent again: check that the "
                               "player was charged");
    }
  }
  if (!sent) {
    held.j.state = kMailing;
    held.j.mail_at = append_at;
    held.j.mail_stamp_s = now.st_ctim.tv_sec;
    held.j.mail_stamp_ns = now.st_ctim.tv_nsec;
    SaveJournal(held);
    try {
      WriteAt(mailbox, append_at, message);
      if (append_at < length) TruncateTo(mailbox, append_at + static_cast<off_t>(message.size()));
    } catch (const RunError&) {
      try {
        // The mailbox put back as it was, and its change time recorded
        // afresh, so that a recovery knows the message is not in it.
        if (FileLength(mailbox) != append_at) TruncateTo(mailbox, append_at);
        struct stat back {};
        if (fstat(mailbox.fd(), &back) == 0) {
          held.j.mail_stamp_s = back.st_ctim.tv_sec;
          held.j.mail_stamp_ns = back.st_ctim.tv_nsec;
          SaveJournal(held);
        }
      } catch (const RunError&) {
      }
      throw;
    }
  }
  UnlockRange(mailbox, 0, 0);
  mailbox.Close();
}

void RemoveJournal(const Config& config, HeldJournal& held) {
  BeforeChange(FileChange::kDelete, held.file.path());
  if (unlink(held.file.path().c_str()) != 0 && errno != ENOENT) {
    FailErrno(JournalPath(config, held.player));
  }
  held.file.Close();
}

// From any forward state to the end: jackpot, message, journal removed.
void CompleteSale(const Config& config, HeldJournal& held) {
  if (held.j.state == kTicket || held.j.state == kApplying) ChangeJackpot(config, held);
  MailCharge(config, held);
}

// Back to nothing: the price taken off again when it was added, the ticket
// (when this sale may have written it) and the journal removed.
void UndoSale(const Config& config, HeldJournal& held, bool remove_ticket) {
  // J finishes adding first, then the price comes off again (D, A, U).
  while (held.j.state != kBegun && held.j.state != kTicket) ChangeJackpot(config, held);
  const std::string ticket = TicketPath(config, held.player);
  if (remove_ticket && FEXIST(ticket) != 0) DeleteFile(ticket);
  RemoveJournal(config, held);
}

// The hidden file a ticket is written to before it gets its name, left
// behind when the sale was killed while writing it.
void RemoveTicketLeftovers(const Config& config, int player) {
  const std::string prefix = "." + TicketName(player) + ".";
  for (const auto& entry : DataDirEntries(config)) {
    const std::string name = entry.filename().string();
    if (name.size() == prefix.size() + 6 && UpperCase(name.substr(0, prefix.size())) == prefix) {
      DeleteFile(entry.string());
    }
  }
}

}  // namespace

void ShortLockPause() { usleep(10000); }

std::vector<std::string> PurchaseMessage(const std::string& price_text, std::int32_t jackpot) {
  return {"",
          ChargeLine(price_text),
          "`%MESSAGE FROM VAREK!",
          "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2",
          "   `2Thank you for your purchase.",
          "`.  `2May the Gods give you luck and fortune!",
          "`.  `2Current Jackpot is worth `0" + LongGrouped(jackpot) + "  `2gold pieces. "};
}

std::string SaleJournalName(int player) { return "SALE." + TrimmedNumberText(player); }

std::int32_t SellTicket(const Config& config, int player, const std::vector<std::string>& entries) {
  // The price is added to the jackpot and charged in the player's mail as
  // written: anything but a whole number ("abc", "-100", "1e12") would add
  // one amount and charge another, or pay the player for the ticket.
  JackpotValue(config.ticket_price, "VPH.CFG line 4, the ticket price,");
  const std::string path = JournalPath(config, player);
  HeldJournal held;
  held.player = player;
  held.j.price = config.ticket_price;
  held.length = JournalText(held.j).size() + 96;  // room for the widest numbers
  const std::string resolved = ResolveName(path);
  BeforeChange(FileChange::kWrite, resolved);
  const int fd = open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EEXIST) FailErrno(path);
    // This player's journal is there: a sale of the same player on another
    // node, a recoverer about to remove a journal it took for a dead one, or
    // a sale that died.  A dead one is settled; either way the sale is tried
    // again from the start, as for a lock held.
    RecoverSales(config, player);
    throw RunError(kPermissionDenied, path);
  }
  held.file = FileHandle(fd, resolved);
  try {
    LockRange(held.file, 0, 0, true);
  } catch (const RunError&) {
    // A recoverer took the new, still empty journal for a dead one; it
    // removes it, and the sale is tried again from the start.
    throw RunError(kPermissionDenied, path);
  }
  if (!SameFile(held.file)) {
    // ... or it did so already, between the creation and the lock.
    throw RunError(kPermissionDenied, path);
  }
  bool ticket_written = false;
  try {
    SaveJournal(held);
    WriteTicket(TicketPath(config, player), entries);
    ticket_written = true;
    held.j.state = kTicket;
    SaveJournal(held);
    ChangeJackpot(config, held);
    MailCharge(config, held);
  } catch (const RunError&) {
    try {
      UndoSale(config, held, ticket_written);
    } catch (const RunError&) {
      // Left to RecoverSales: the journal says how far the sale came.
    }
    throw;
  }
  const std::int32_t jackpot = held.j.to;
  try {
    RemoveJournal(config, held);
  } catch (const RunError&) {
    // The sale is complete; a recoverer finds the message in place.
  }
  return jackpot;
}

int RecoverSales(const Config& config, int player) {
  std::vector<int> players = player >= 0 ? std::vector<int>{player} : JournalPlayers(config);
  int settled = 0;
  for (int n : players) {
    HeldJournal held;
    if (!ClaimJournal(JournalPath(config, n), n, held)) continue;
    const char found = held.j.state;
    if (found == kBegun || found == kUndoing) {
      // A ticket beside a journal that never got past its start was
      // written by this sale or by nobody who was paid for it.  A journal
      // still empty died before its ticket: a ticket there is another's.
      UndoSale(config, held, held.readable);
      if (held.readable) RemoveTicketLeftovers(config, n);
      LogSale(n, std::string("undone after an interruption (state ") + found + ")");
    } else {
      CompleteSale(config, held);
      RemoveJournal(config, held);
      LogSale(n, std::string("completed after an interruption (state ") + found +
                     "), jackpot" + NumberText(held.j.to) + ", charge" +
                     NumberText(static_cast<std::int64_t>(TextValue(held.j.price))) + " mailed");
    }
    ++settled;
  }
  return settled;
}
