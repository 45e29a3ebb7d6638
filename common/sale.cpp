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
#include "sale_journal.h"
#include "sale_lock.h"
#include "text.h"

namespace {

std::string TicketPath(const Config& config, int player) {
  return config.data_dir + TicketName(player);
}
std::string JackpotPath(const Config& config) { return config.data_dir + kJackpotFile; }
std::string MailboxPath(const Config& config, int player) {
  return config.host_dir + MailboxName(player);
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
void FinishJackpotChange(const Config& config, const FileHandle& gp, HeldSaleJournal& held,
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
    NoteSale(held, "UNDONE");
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
    NoteSale(held, "ADDED");
    held.j.added = true;
  }
}

// Sales that died while changing GP.DAT are settled before any other change
// of it, so that the value found decides each of them.
void SettleDeadJackpotChanges(const Config& config, const FileHandle& gp, int own_player,
                              int& doubts) {
  // One look at the data directory finds both the journal of a drawing
  // that died and those of sales that died (none can begin meanwhile: a
  // drawing waits for this sale's lock).
  const std::vector<std::filesystem::path> entries = DataDirEntries(config);
  const bool drawing_journal = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return UpperCase(entry.filename().string()) == kDrawJournalFile;
  });
  if (drawing_journal) SettleDeadDrawing(config, gp, doubts);
  for (int player : SaleJournalPlayers(entries)) {
    if (player == own_player) continue;
    HeldSaleJournal other;
    std::string damage;
    if (ClaimSaleJournal(SaleJournalPath(config, player), player, other, damage) != SaleClaim::kClaimed) continue;
    if ((other.j.undo && !other.j.undone) || (other.j.jackpot && !other.j.added)) {
      FinishJackpotChange(config, gp, other, doubts);
      LogSale(player, "jackpot change finished after an interruption");
    }
  }
}

// Adds the price (after TICKET), or finishes the change recorded, under the
// GP.DAT lock.
void AddPrice(const Config& config, HeldSaleJournal& held, int& doubts) {
  FileHandle gp = OpenLockedSoon(JackpotPath(config), OpenMode::kUpdate, true);
  SettleDeadJackpotChanges(config, gp, held.player, doubts);
  if (!held.j.jackpot) {
    const std::int32_t value = LockedJackpotValue(gp);
    const double sum = static_cast<double>(value) + TextValue(held.j.price);
    if (!(sum <= 2147483647.0)) {
      // Said for the sysop: the jackpot, the price and the ceiling they pass.
      Fail(kOverflow, gp.path() + " holds" + NumberText(value) + ": the ticket price of " +
                          Trim(held.j.price) + " would take it past 2147483647");
    }
    const std::int32_t to = ToInt32(sum);
    JackpotValue(NumberText(to), gp.path());  // never what the next reader refuses
    held.j.from = value;
    held.j.to = to;
    held.j.jackpot = true;
    NoteSale(held, "JACKPOT", {TrimmedNumberText(value), TrimmedNumberText(to)});
  }
  FinishJackpotChange(config, gp, held, doubts);
  UnlockRange(gp, 0, 0);
  gp.Close();
}

// Takes the price back when it went in.  The undo never writes a jackpot the
// next reader refuses: a jackpot below the price is left as found and recorded.
void TakePriceBack(const Config& config, HeldSaleJournal& held, int& doubts) {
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
    NoteSale(held, "UNDO", {TrimmedNumberText(held.j.undo_from), TrimmedNumberText(held.j.undo_to)});
  }
  FinishJackpotChange(config, gp, held, doubts);
  UnlockRange(gp, 0, 0);
  gp.Close();
}

// The charge line is whole once the empty line and it are in place.
std::size_t ChargeEnd(const std::string& price) { return TextLines({"", ChargeLine(price)}).size(); }

// Appends the purchase message once (append_once.h).  Returns what a
// recovery found: kDoubt when the host game changed the mailbox since.
AppendFound MailCharge(const Config& config, HeldSaleJournal& held) {
  if (held.j.sent) return AppendFound::kDone;
  if (held.j.charge) return FinishAppend(held.j.plan);
  const std::string message = TextLines(PurchaseMessage(held.j.price, held.j.to));
  AppendOnce(MailboxPath(config, held.player), message, ChargeEnd(held.j.price),
             [&](const AppendPlan& plan) {
               held.j.plan = plan;
               held.j.charge = true;
               NoteSale(held, "CHARGE", AppendPlanFields(plan));
             });
  // Noted, so that a kill from here on, and the host game's mail pass
  // taking the charge out meanwhile, leave no doubt.  The charge stands
  // whether or not the note can be written.
  try {
    NoteSale(held, "SENT");
    held.j.sent = true;
  } catch (const RunError&) {
  }
  return AppendFound::kAppendedNow;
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
void UndoSale(const Config& config, HeldSaleJournal& held, bool remove_ticket, int& doubts) {
  TakePriceBack(config, held, doubts);
  const std::string ticket = TicketPath(config, held.player);
  if (remove_ticket && FEXIST(ticket) != 0) DeleteFile(ticket);
  if (remove_ticket) RemoveTicketLeftovers(config, held.player);
  RemoveSaleJournal(config, held);
}

std::string Unreadable(const Config& config, int player, const std::string& damage) {
  return SaleJournalPath(config, player) + " " + damage +
         ": the sale is left as found; settle it by hand (VPHCHECK lists it)";
}

// Settles one claimed journal.
void SettleOne(const Config& config, HeldSaleJournal& held, SalesSettled& result) {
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
    RemoveSaleJournal(config, held);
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
    HeldSaleJournal held;
    std::string damage;
    const SaleClaim claim = ClaimSaleJournal(SaleJournalPath(config, n), n, held, damage);
    if (claim == SaleClaim::kNone) continue;
    if (claim == SaleClaim::kUnreadable) {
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


std::int32_t SellTicket(const Config& config, int player, const std::vector<std::string>& entries) {
  // The price is added to the jackpot and charged in the player's mail as
  // written: anything but a whole number ("abc", "-100", "1e12") would add
  // one amount and charge another, or pay the player for the ticket.
  JackpotValue(config.ticket_price, "VPH.CFG line 4, the ticket price,");
  const SaleLockHold sale_lock = HoldSaleLock(config.data_dir);
  HeldSaleJournal held;
  if (!CreateSaleJournal(config, player, config.ticket_price, held)) {
    // This player's journal is there: a sale of the same player on another
    // node, a recoverer about to remove a journal it took for a dead one, or
    // a sale that died.  A dead one is settled; either way the sale is tried
    // again from the start, as for a lock held.
    Settle(config, {player}, true);
    throw RunError(kPermissionDenied, SaleJournalPath(config, player));
  }
  int doubts = 0;
  try {
    WriteTicket(TicketPath(config, player), entries);
    held.j.ticket = true;
    NoteSaleDone(held, "TICKET");  // flushed with the JACKPOT line, before GP.DAT changes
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
    RemoveSaleJournal(config, held);
  } catch (const RunError&) {
    // The sale is complete; a recoverer finds the message in place.
  }
  return jackpot;
}

int RecoverSales(const Config& config, int player) {
  const SaleLockHold sale_lock = HoldSaleLock(config.data_dir);
  const std::vector<int> players = player >= 0 ? std::vector<int>{player} : SaleJournalPlayers(config);
  return Settle(config, players, true).settled;
}

SalesSettled RecoverDeadSales(const Config& config) {
  return Settle(config, SaleJournalPlayers(config), false);
}

std::string UnreadableSaleJournal(const Config& config, int player) {
  HeldSaleJournal held;
  std::string damage;
  if (ClaimSaleJournal(SaleJournalPath(config, player), player, held, damage) != SaleClaim::kUnreadable) return "";
  return Unreadable(config, player, damage);
}
