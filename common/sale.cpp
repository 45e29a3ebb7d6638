#include "sale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "append_once.h"
#include "clock.h"
#include "doubts.h"
#include "error.h"
#include "fatal.h"
#include "fault.h"
#include "file_io.h"
#include "host_files.h"
#include "journal_file.h"
#include "sale_lock.h"
#include "text.h"

namespace {

constexpr std::size_t kJournalRoom = 4096;  // blank padding made with the journal
const char kVersion[] = "2";
const JournalForm kSaleForm{{"SALE", "TICKET", "JACKPOT", "ADDED", "CHARGE", "UNDO", "UNDONE"},
                            {{"SALE", 2}, {"CHARGE", 5}}};

// The fault seam for the two changes made here by hand: creating the journal
// and removing it.
void BeforeChange(FileChange change, const std::string& path) {
  if (int err = FaultBefore(change, path)) {
    errno = err;
    FailErrno(path);
  }
}

// What a journal says.
struct Journal {
  bool begun = false;  // the SALE line is there
  std::string price;
  bool ticket = false;
  bool jackpot = false, added = false;
  std::int32_t from = 0, to = 0;
  bool charge = false;
  AppendPlan plan;
  bool undo = false, undone = false;
  std::int32_t undo_from = 0, undo_to = 0;
};

// An open journal held under its exclusive lock.
struct HeldJournal {
  FileHandle file;
  off_t end = 0;
  int player = 0;
  Journal j;
};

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

bool JackpotField(const JournalEntry& entry, std::size_t index, std::int32_t& value) {
  std::int64_t v = 0;
  if (!JournalNumber(entry, index, 0, 2147483647, v)) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// The journal's lines read into `j`; the words of the damage when it cannot
// be read (a line damaged or out of order, or a journal of the earlier form).
std::string ReadJournal(const std::string& bytes, int player, Journal& j, off_t& end) {
  const JournalText text = ParseJournal(bytes, kSaleForm);
  end = text.end;
  if (text.damaged) {
    if (text.entries.empty() && bytes.size() > 1 && bytes[1] == '\r' &&
        std::string("BTJDAU").find(bytes[0]) != std::string::npos) {
      return "is a journal of the earlier form (state " + bytes.substr(0, 1) +
             "), which this version does not settle";
    }
    return text.damage;
  }
  for (const JournalEntry& e : text.entries) {
    const std::string at = "line " + TrimmedNumberText(e.line) + " (" + e.word + ")";
    std::int64_t number = 0;
    bool ok = true;
    if (e.word == "SALE") {
      ok = !j.begun && e.line == 1 && e.fields.size() == 3 && e.fields[0] == kVersion &&
           JournalNumber(e, 1, player, player, number);
      j.begun = true;
      if (ok) j.price = e.fields[2];
    } else if (!j.begun) {
      ok = false;
    } else if (e.word == "TICKET") {
      ok = !j.ticket && e.fields.empty();
      j.ticket = true;
    } else if (e.word == "JACKPOT") {
      ok = j.ticket && !j.jackpot && e.fields.size() == 2 && JackpotField(e, 0, j.from) &&
           JackpotField(e, 1, j.to);
      j.jackpot = true;
    } else if (e.word == "ADDED") {
      ok = j.jackpot && !j.added && e.fields.empty();
      j.added = true;
    } else if (e.word == "CHARGE") {
      // A second CHARGE line is the same plan stamped afresh after a failed
      // append was cut back.
      ok = j.added && ParseAppendPlan(e, 0, j.plan);
      j.charge = true;
    } else if (e.word == "UNDO") {
      ok = !j.undo && e.fields.size() == 2 && JackpotField(e, 0, j.undo_from) &&
           JackpotField(e, 1, j.undo_to);
      j.undo = true;
    } else if (e.word == "UNDONE") {
      ok = j.undo && !j.undone && e.fields.empty();
      j.undone = true;
    }
    if (!ok) return at + " does not fit the lines before it";
  }
  return "";
}

void Note(HeldJournal& held, const std::string& word, const std::vector<std::string>& fields = {}) {
  WriteJournalLine(held.file, held.end, JournalLine(word, fields), true);
}

bool SameFile(const FileHandle& file) {
  struct stat held {}, named {};
  if (fstat(file.fd(), &held) != 0 || stat(file.path().c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Claim { kNone, kClaimed, kUnreadable };

// Takes a journal whose sale is no longer running: kNone when it is gone or
// a live sale holds it.  `damage` says why one cannot be read.
Claim ClaimJournal(const std::string& path, int player, HeldJournal& held, std::string& damage) {
  try {
    held.file = OpenLocked(path, OpenMode::kUpdate, true);
  } catch (const RunError& error) {
    if (error.code == kFileNotFound || error.code == kPermissionDenied) return Claim::kNone;
    throw;
  }
  if (!SameFile(held.file)) return Claim::kNone;
  held.player = player;
  damage = ReadJournal(ReadAll(held.file), player, held.j, held.end);
  return damage.empty() ? Claim::kClaimed : Claim::kUnreadable;
}

std::vector<std::filesystem::path> DataDirEntries(const Config& config) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  const std::string dir = config.data_dir.empty() ? "." : config.data_dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    entries.push_back(entry.path());
  }
  return entries;
}

void LogSale(int player, const std::string& what) {
  try {
    AppendErrorLog(TextLines({DateText() + "    " + TimeText(),
                              player < 0 ? what : "Sale of " + TicketName(player) + ": " + what, " "}));
  } catch (const RunError&) {
    // The record is a note for the sysop; the money is already in order.
  }
}

// A doubt: in DOUBTS.VPH for VPHCHECK and in error.log.
void Doubtful(const Config& config, int player, const std::string& what, int& doubts) {
  std::string text = player < 0 ? "Jackpot: " + what
                                 : "Sale of " + TicketName(player) + " (player " +
                                       TrimmedNumberText(player) + "): " + what;
  try {
    text = "Doubt " + TrimmedNumberText(RecordDoubt(config.data_dir, text)) + ": " + text;
  } catch (const RunError& error) {
    text += " (not recorded in " + std::string(kDoubtsFile) + ": " + error.what() + ")";
  }
  LogSale(-1, text);
  ++doubts;
}

bool FinishChange(const FileHandle& gp, std::int32_t from, std::int32_t to, std::int32_t& found) {
  return FinishLockedJackpotChange(gp, from, NumberText(to), found);
}

// A drawing that died between its "SETTLE old new" and its "SETTLED" is
// settled before any sale changes GP.DAT, so that the value found decides
// it: no drawing runs while a sale holds the sale lock, so a journal nobody
// holds is a dead drawing's.  The news it owes is left to the next drawing.
void SettleDeadDrawing(const Config& config, const FileHandle& gp, int& doubts) {
  const std::string path = config.data_dir + kDrawJournalFile;
  FileHandle journal;
  try {
    journal = OpenLocked(path, OpenMode::kUpdate, true);
  } catch (const RunError& error) {
    // Gone, held, or not this user's to write (a drawing run as another
    // user): the next drawing finishes it.
    if (error.code == kFileNotFound || error.code == kPermissionDenied ||
        error.code == kPathFileAccess) {
      return;
    }
    throw;
  }
  const JournalText text = ParseJournal(ReadAll(journal), DrawJournalForm());
  if (text.damaged) return;  // the next drawing refuses it and says why
  const JournalEntry* settle = nullptr;
  for (const JournalEntry& entry : text.entries) {
    if (entry.word == "DRAW") settle = nullptr;
    if (entry.word == "SETTLE") settle = &entry;
    if (entry.word == "SETTLED" || entry.word == "END") settle = nullptr;
  }
  std::int64_t from = 0, to = 0;
  if (settle == nullptr || !JournalNumber(*settle, 0, 0, 2147483647, from) ||
      !JournalNumber(*settle, 1, 0, 2147483647, to)) {
    return;
  }
  std::int32_t found = 0;
  if (!FinishLockedJackpotChange(gp, static_cast<std::int32_t>(from), settle->fields[1], found)) {
    Doubtful(config, -1,
             "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(from) + " nor" +
                 NumberText(to) + " of the cut-short drawing's settlement; left as found: check the "
                 "jackpot",
             doubts);
  }
  off_t end = text.end;
  WriteJournalLine(journal, end, "SETTLED", true);
}

// The jackpot change of a journal (JACKPOT without ADDED, UNDO without
// UNDONE) finished under the GP.DAT lock the caller holds.
void FinishJackpotChange(const Config& config, const FileHandle& gp, HeldJournal& held,
                         int& doubts) {
  std::int32_t found = 0;
  if (held.j.undo && !held.j.undone) {
    if (!FinishChange(gp, held.j.undo_from, held.j.undo_to, found)) {
      Doubtful(config, held.player,
               "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(held.j.undo_from) +
                   " nor" + NumberText(held.j.undo_to) +
                   ", while the price was being taken back; the jackpot is left as found and no "
                   "charge was sent: check the jackpot",
               doubts);
    }
    Note(held, "UNDONE");
    held.j.undone = true;
  } else if (held.j.jackpot && !held.j.added) {
    if (!FinishChange(gp, held.j.from, held.j.to, found)) {
      Doubtful(config, held.player,
               "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(held.j.from) +
                   " before nor" + NumberText(held.j.to) +
                   " after the price was added; the price of " + Trim(held.j.price) +
                   " is taken as in it, the ticket stands and the charge is mailed once: check the "
                   "jackpot",
               doubts);
    }
    Note(held, "ADDED");
    held.j.added = true;
  }
}

// Sales that died while changing GP.DAT are settled before any other change
// of it, so that the value found decides each of them.
void SettleDeadJackpotChanges(const Config& config, const FileHandle& gp, int own_player,
                              int& doubts) {
  SettleDeadDrawing(config, gp, doubts);
  for (int player : SaleJournalPlayers(config)) {
    if (player == own_player) continue;
    HeldJournal other;
    std::string damage;
    if (ClaimJournal(JournalPath(config, player), player, other, damage) != Claim::kClaimed) continue;
    if ((other.j.undo && !other.j.undone) || (other.j.jackpot && !other.j.added)) {
      FinishJackpotChange(config, gp, other, doubts);
      LogSale(player, "jackpot change finished after an interruption");
    }
  }
}

// Adds the price (after TICKET), or finishes the change recorded, under the
// GP.DAT lock.
void AddPrice(const Config& config, HeldJournal& held, int& doubts) {
  FileHandle gp = OpenLockedSoon(JackpotPath(config), OpenMode::kUpdate, true);
  SettleDeadJackpotChanges(config, gp, held.player, doubts);
  if (!held.j.jackpot) {
    const std::int32_t value = LockedJackpotValue(gp);
    const std::int32_t to = ToInt32(static_cast<double>(value) + TextValue(held.j.price));
    JackpotValue(NumberText(to), gp.path());  // never what the next reader refuses
    held.j.from = value;
    held.j.to = to;
    held.j.jackpot = true;
    Note(held, "JACKPOT", {TrimmedNumberText(value), TrimmedNumberText(to)});
  }
  FinishJackpotChange(config, gp, held, doubts);
  UnlockRange(gp, 0, 0);
  gp.Close();
}

// Takes the price back when it went in.  The undo never writes a jackpot the
// next reader refuses: a jackpot below the price is left as found and recorded.
void TakePriceBack(const Config& config, HeldJournal& held, int& doubts) {
  if (!held.j.jackpot || (held.j.undo && held.j.undone)) return;
  FileHandle gp = OpenLockedSoon(JackpotPath(config), OpenMode::kUpdate, true);
  SettleDeadJackpotChanges(config, gp, held.player, doubts);
  if (!held.j.undo) {
    std::int32_t found = LockedJackpotValue(gp);
    bool in = true;
    if (!held.j.added) {
      in = found != held.j.from;  // the add never happened: nothing to take back
      if (in && found != held.j.to) {
        Doubtful(config, held.player,
                 "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(held.j.from) +
                     " nor" + NumberText(held.j.to) +
                     " while the sale was being undone; the jackpot is left as found, the ticket "
                     "is removed and no charge was sent: check the jackpot",
                 doubts);
        in = false;
      }
    }
    const double back = static_cast<double>(found) - TextValue(held.j.price);
    if (in && back < 0) {
      Doubtful(config, held.player,
               "GP.DAT holds" + NumberText(found) + ", less than the price of " +
                   Trim(held.j.price) +
                   " to take back; the jackpot is left as found, the ticket is removed and no "
                   "charge was sent: check the jackpot",
               doubts);
      in = false;
    }
    held.j.undo = true;
    held.j.undo_from = found;
    held.j.undo_to = in ? ToInt32(back) : found;
    Note(held, "UNDO", {TrimmedNumberText(held.j.undo_from), TrimmedNumberText(held.j.undo_to)});
  }
  FinishJackpotChange(config, gp, held, doubts);
  UnlockRange(gp, 0, 0);
  gp.Close();
}

// The charge line is whole once the empty line and it are in place.
std::size_t ChargeEnd(const std::string& price) { return TextLines({"", ChargeLine(price)}).size(); }

// Appends the purchase message once (append_once.h).  Returns what a
// recovery found: kDoubt when the host game changed the mailbox since.
AppendFound MailCharge(const Config& config, HeldJournal& held) {
  if (held.j.charge) return FinishAppend(held.j.plan);
  const std::string message = TextLines(PurchaseMessage(held.j.price, held.j.to));
  AppendOnce(MailboxPath(config, held.player), message, ChargeEnd(held.j.price),
             [&](const AppendPlan& plan) {
               held.j.plan = plan;
               held.j.charge = true;
               Note(held, "CHARGE", AppendPlanFields(plan));
             });
  return AppendFound::kAppendedNow;
}

void RemoveJournal(const Config& config, HeldJournal& held) {
  BeforeChange(FileChange::kDelete, held.file.path());
  if (unlink(held.file.path().c_str()) != 0 && errno != ENOENT) {
    FailErrno(JournalPath(config, held.player));
  }
  held.file.Close();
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

// Back to nothing: the price taken back when it went in, the ticket (when
// this sale may have written it) and the journal removed.
void UndoSale(const Config& config, HeldJournal& held, bool remove_ticket, int& doubts) {
  TakePriceBack(config, held, doubts);
  const std::string ticket = TicketPath(config, held.player);
  if (remove_ticket && FEXIST(ticket) != 0) DeleteFile(ticket);
  if (remove_ticket) RemoveTicketLeftovers(config, held.player);
  RemoveJournal(config, held);
}

std::string Unreadable(const Config& config, int player, const std::string& damage) {
  return JournalPath(config, player) + " " + damage +
         ": the sale is left as found; settle it by hand (VPHCHECK lists it)";
}

// Settles one claimed journal.
void SettleOne(const Config& config, HeldJournal& held, SalesSettled& result) {
  const int n = held.player;
  int doubts = 0;
  if (!held.j.begun || !held.j.ticket || held.j.undo) {
    // A journal still empty died before its ticket: a ticket there is
    // another's.  Otherwise the ticket, if any, is this sale's own.
    // A ticket beside a journal that never got past its start was written
    // by this sale or by nobody who was paid for it.
    UndoSale(config, held, held.j.begun, doubts);
    LogSale(n, held.j.begun ? "undone after an interruption: no ticket, no price, no charge"
                            : "its journal was never begun; removed");
  } else {
    AddPrice(config, held, doubts);
    const AppendFound found = MailCharge(config, held);
    if (found == AppendFound::kDoubt) {
      Doubtful(config, n,
               "the charge of " + Trim(held.j.price) + " gold was being mailed to " +
                   held.j.plan.path +
                   ", which the host game has cut or rewritten since, so it cannot be told whether "
                   "the charge reached it; it is not sent again.  The ticket and the price in the "
                   "jackpot stand: check that the player was charged",
               doubts);
    }
    RemoveJournal(config, held);
    const char* charge = found == AppendFound::kDone        ? "the charge was in the mailbox already"
                         : found == AppendFound::kAppendedNow ? "the charge mailed now"
                                                              : "the charge in doubt";
    LogSale(n, "completed after an interruption: ticket, jackpot" + NumberText(held.j.to) + ", " +
                   charge);
  }
  ++result.settled;
  result.doubts += doubts;
}

SalesSettled Settle(const Config& config, const std::vector<int>& players, bool throw_unreadable) {
  SalesSettled result;
  for (int n : players) {
    HeldJournal held;
    std::string damage;
    const Claim claim = ClaimJournal(JournalPath(config, n), n, held, damage);
    if (claim == Claim::kNone) continue;
    if (claim == Claim::kUnreadable) {
      const std::string words = Unreadable(config, n, damage);
      LogSale(n, words);
      if (throw_unreadable) Fail(kInternalError, words);
      result.refused.push_back(words);
      continue;
    }
    SettleOne(config, held, result);
  }
  return result;
}

}  // namespace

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

std::vector<int> SaleJournalPlayers(const Config& config) {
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

std::int32_t SellTicket(const Config& config, int player, const std::vector<std::string>& entries) {
  // The price is added to the jackpot and charged in the player's mail as
  // written: anything but a whole number ("abc", "-100", "1e12") would add
  // one amount and charge another, or pay the player for the ticket.
  JackpotValue(config.ticket_price, "VPH.CFG line 4, the ticket price,");
  FileHandle sale_lock = HoldSaleLock(config.data_dir);
  const std::string path = JournalPath(config, player);
  HeldJournal held;
  held.player = player;
  held.j.price = config.ticket_price;
  const std::string resolved = ResolveName(path);
  BeforeChange(FileChange::kWrite, resolved);
  const int fd = open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EEXIST) FailErrno(path);
    // This player's journal is there: a sale of the same player on another
    // node, a recoverer about to remove a journal it took for a dead one, or
    // a sale that died.  A dead one is settled; either way the sale is tried
    // again from the start, as for a lock held.
    Settle(config, {player}, true);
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
  int doubts = 0;
  try {
    // The SALE line and the room for the rest in one write, then the name
    // on the disk: a full disk stops the sale before its ticket.
    std::string first = TextLine(JournalLine("SALE", {kVersion, TrimmedNumberText(player), config.ticket_price}));
    first.resize(kJournalRoom, ' ');
    WriteAt(held.file, 0, first);
    SyncFile(held.file);
    held.end = static_cast<off_t>(TextLine(JournalLine("SALE", {kVersion, TrimmedNumberText(player), config.ticket_price})).size());
    held.j.begun = true;
    SyncDirectory(DirectoryOf(resolved));
  } catch (const RunError&) {
    try {
      RemoveJournal(config, held);
    } catch (const RunError&) {
    }
    throw;
  }
  try {
    WriteTicket(TicketPath(config, player), entries);
    held.j.ticket = true;
    Note(held, "TICKET");
    AddPrice(config, held, doubts);
    MailCharge(config, held);
  } catch (const RunError&) {
    try {
      // A ticket this sale did not write (VPHNPC's, written meanwhile) stays.
      UndoSale(config, held, held.j.ticket, doubts);
    } catch (const RunError&) {
      // Left to the recovery: the journal says how far the sale came.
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
  FileHandle sale_lock = HoldSaleLock(config.data_dir);
  const std::vector<int> players = player >= 0 ? std::vector<int>{player} : SaleJournalPlayers(config);
  return Settle(config, players, true).settled;
}

SalesSettled RecoverDeadSales(const Config& config) {
  return Settle(config, SaleJournalPlayers(config), false);
}

std::string UnreadableSaleJournal(const Config& config, int player) {
  HeldJournal held;
  std::string damage;
  if (ClaimJournal(JournalPath(config, player), player, held, damage) != Claim::kUnreadable) return "";
  return Unreadable(config, player, damage);
}
