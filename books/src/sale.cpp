// The order in which a sale's changes reach the disk is set out at the top of
// sale.h: every change of this file keeps it.
#include "books/sale.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "books/append_once.h"
#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/env.h"
#include "books/jackpot.h"
#include "books/locks.h"
#include "clock.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "host_files.h"
#include "sale_journal.h"
#include "text.h"

namespace {

std::string TicketPath(const Config& config, int player) {
  return DataFile(config, TicketName(player));
}
std::string JackpotPath(const Config& config) { return DataFile(config, kJackpotFile); }
std::string MailboxPath(const Config& config, int player) {
  return config.host_dir + MailboxName(player);
}

void LogSale(const Config& config, int player, const std::string& what) {
  try {
    AppendErrorLog(EnvOf(config), TextLines({DateText() + "    " + TimeText(),
                                             player < 0 ? what : "Sale of " + TicketName(player) + ": " + what,
                                             " "}));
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
    text = "Doubt " + TrimmedNumberText(RecordDoubt(EnvOf(config), config.data_dir, text)) + ": " + text;
  } catch (const RunError& error) {
    text += " (not recorded in " + std::string(kDoubtsFile) + ": " + error.what() + ")";
  }
  LogSale(config, -1, text);
  ++doubts;
}

// Finishes a recorded change of the held GP.DAT from `from` to `to`: true
// when it holds either, and it is then rewritten to `to` and flushed (again
// when it holds `to` already: the sale that wrote it may have died, or seen
// its flush fail, before it was on the disk); false when it holds neither
// (`found`), and it is left as found.
bool FinishChange(Env& env, const FileHandle& gp, std::int32_t from, std::int32_t to, std::int32_t& found) {
  found = HeldJackpotValue(env, gp);
  if (found != from && found != to) return false;
  RewriteHeldJackpot(env, gp, NumberText(to));
  return true;
}

// The word that notes the change done ("UNDONE", "ADDED"), "" when none was
// under way.
const char* ChangeJackpot(const Config& config, const FileHandle& gp, HeldSaleJournal& held,
                          int& doubts) {
  Env& env = EnvOf(config);
  std::int32_t found = 0;
  if (held.j.undo && !held.j.undone) {
    if (!FinishChange(env, gp, held.j.undo_from, held.j.undo_to, found)) {
      Doubtful(config, held.player,
               "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(held.j.undo_from) +
                   " nor" + NumberText(held.j.undo_to) +
                   ", while the price was being taken back; the jackpot is left as found and no "
                   "charge was sent: check the jackpot",
               doubts);
    }
    return "UNDONE";
  }
  if (held.j.jackpot && !held.j.added) {
    if (!FinishChange(env, gp, held.j.from, held.j.to, found)) {
      Doubtful(config, held.player,
               "GP.DAT holds" + NumberText(found) + ", neither" + NumberText(held.j.from) +
                   " before nor" + NumberText(held.j.to) +
                   " after the price was added; the price of " + Trim(held.j.price) +
                   " is taken as in it, the ticket stands and the charge is mailed once: check the "
                   "jackpot",
               doubts);
    }
    return "ADDED";
  }
  return "";
}

// GP.DAT holds the change on the disk: known here before the journal says
// so, so that an undo after a failed note takes back exactly this price.
void NoteJackpotChanged(HeldSaleJournal& held, const std::string& word) {
  if (word.empty()) return;
  (word == "UNDONE" ? held.j.undone : held.j.added) = true;
  NoteSale(held, word);
}

// The jackpot change of a journal (JACKPOT without ADDED, UNDO without
// UNDONE) finished under the GP.DAT lock the caller holds.
void FinishJackpotChange(const Config& config, const FileHandle& gp, HeldSaleJournal& held,
                         int& doubts) {
  NoteJackpotChanged(held, ChangeJackpot(config, gp, held, doubts));
}

// Sales that died while changing GP.DAT are settled before any other change
// of it, so that the value found decides each of them.
void SettleDeadJackpotChanges(const Config& config, const FileHandle& gp, int own_player,
                              int& doubts) {
  // None can begin meanwhile: a drawing waits for this sale's lock.  A
  // drawing cut short is not touched (DrawingOwesSale).
  for (int player : SaleJournalPlayers(DataDirEntries(config))) {
    // A sale seen running (its player's byte of VPH.LCK held) has no change
    // of GP.DAT under way, since this process holds GP.DAT: only the others
    // are opened and tried.
    if (player == own_player || SaleOfPlayerRunning(EnvOf(config), config.data_dir, player)) continue;
    HeldSaleJournal other;
    std::string damage;
    if (ClaimSaleJournal(EnvOf(config), SaleJournalPath(config, player), player, other, damage) != SaleClaim::kClaimed) {
      continue;
    }
    if ((other.j.undo && !other.j.undone) || (other.j.jackpot && !other.j.added)) {
      FinishJackpotChange(config, gp, other, doubts);
      LogSale(config, player, "jackpot change finished after an interruption");
    }
  }
}

// Adds the price (after TICKET), or finishes the change recorded, under the
// GP.DAT lock.
void AddPrice(const Config& config, HeldSaleJournal& held, int& doubts) {
  Env& env = EnvOf(config);
  FileHandle gp = OpenLockedSoon(env, JackpotPath(config), OpenMode::kUpdate, true);
  SettleDeadJackpotChanges(config, gp, held.player, doubts);
  if (!held.j.jackpot) {
    const std::int32_t value = HeldJackpotValue(env, gp);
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
  // GP.DAT is held for its read, the JACKPOT line and its own rewrite and
  // flush only; ADDED follows once it is let go, so the next buyer does not
  // wait for that flush.  A sale that dies in between is found dead by the
  // next holder of GP.DAT, which sees the new value and notes ADDED; if
  // other sales changed GP.DAT meanwhile (the window of one flush, or a
  // power cut), the value is neither and the price is taken as in, which it
  // is, with a doubt for the sysop.
  const char* const done = ChangeJackpot(config, gp, held, doubts);
  env.Unlock(gp, 0, 0);
  gp.Close();
  NoteJackpotChanged(held, done);
}

// Takes the price back when it went in.  The undo never writes a jackpot the
// next reader refuses: a jackpot below the price is left as found and recorded.
void TakePriceBack(const Config& config, HeldSaleJournal& held, int& doubts) {
  if (!held.j.jackpot || (held.j.undo && held.j.undone)) return;
  Env& env = EnvOf(config);
  FileHandle gp = OpenLockedSoon(env, JackpotPath(config), OpenMode::kUpdate, true);
  SettleDeadJackpotChanges(config, gp, held.player, doubts);
  if (!held.j.undo) {
    std::int32_t found = HeldJackpotValue(env, gp);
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
  env.Unlock(gp, 0, 0);
  gp.Close();
}

// The charge line is whole once the empty line and it are in place.
std::size_t ChargeEnd(const std::string& price) { return TextLines({"", ChargeLine(price)}).size(); }

// Appends the purchase message once (append_once.h).  Returns what a
// recovery found: kDoubt when the host game changed the mailbox since.
AppendFound MailCharge(const Config& config, HeldSaleJournal& held, int& doubts) {
  if (held.j.sent) return AppendFound::kDone;
  std::string unflushed;
  AppendFound found = AppendFound::kAppendedNow;
  if (held.j.charge) {
    found = FinishAppend(EnvOf(config), held.j.plan, unflushed);
  } else {
    const std::string message = TextLines(PurchaseMessage(held.j.price, held.j.to));
    unflushed = AppendOnce(EnvOf(config), MailboxPath(config, held.player), message, ChargeEnd(held.j.price),
                           [&](const AppendPlan& plan) {
                             held.j.plan = plan;
                             held.j.charge = true;
                             NoteSale(held, "CHARGE", AppendPlanFields(plan));
                           });
  }
  if (!unflushed.empty()) {
    // In the mailbox, where the host game may have read it already: it
    // stands, and is never sent again on the word of a second flush.
    Doubtful(config, held.player,
             "the charge of " + Trim(held.j.price) + " gold is in " + held.j.plan.path +
                 ", but the system could not confirm it on the disk (" + unflushed +
                 "); it stands and is not sent again.  After a power cut, check that the player "
                 "was charged",
             doubts);
  }
  if (found != AppendFound::kAppendedNow) return found;
  // Noted, so that a kill from here on, and the host game's mail pass
  // taking the charge out meanwhile, leave no doubt.  The charge stands
  // whether or not the note can be written.
  try {
    NoteSale(held, "SENT");
    held.j.sent = true;
  } catch (const RunError& error) {
    LogSale(config, held.player, std::string("the charge is in the mailbox, but SENT could not be noted (") +
                             error.what() + "); a recovery finds the charge in place");
  }
  return found;
}


// Housekeeping's delete, through the Env as every change: false when the
// name will not go (it is tried again next time).
bool SweptAway(Env& env, const std::string& path) {
  try {
    return env.DeleteIfThere(path);
  } catch (const RunError&) {
    return false;
  }
}

// The hidden files a ticket of the player is written to before it gets its
// name, left behind by a sale killed while writing one.
// Housekeeping: a name that will not go is left to the sweep of leftovers.
void RemoveTicketLeftovers(const Config& config, int player) {
  Env& env = EnvOf(config);
  bool removed = false;
  for (const auto& entry : DataDirEntries(config)) {
    if (HiddenTicketName(entry.filename().string(), player) && SweptAway(env, entry.string())) removed = true;
  }
  try {
    if (removed) env.SyncDirectory(config.data_dir);
  } catch (const RunError&) {
  }
}

// True when the ticket under the player's name is the one this sale made.
// The inode alone decides: a dead sale of one machine may be settled by a
// visit or a drawing on another, whose mount of the same shared volume has a
// device number of its own while the file keeps its inode.
bool OwnTicketStands(const Config& config, const HeldSaleJournal& held) {
  if (!held.j.ticket) return false;
  Env& env = EnvOf(config);
  if (held.j.version == 2) return env.Exists(TicketPath(config, held.player));
  FileIdentity there;
  return env.Identity(TicketPath(config, held.player), there) && there.inode == held.j.ticket_id.inode;
}

// Back to nothing: the price taken back when it went in, the ticket removed
// when it is this sale's own (a journal of the earlier form: when this sale
// may have written it, `earlier_ticket`), hidden tickets (`earlier_ticket`:
// a begun journal's recovery) and the journal removed.
void UndoSale(const Config& config, HeldSaleJournal& held, bool earlier_ticket, int& doubts) {
  TakePriceBack(config, held, doubts);
  Env& env = EnvOf(config);
  const std::string ticket = TicketPath(config, held.player);
  if (held.j.version == 2) {
    if (earlier_ticket && env.Exists(ticket)) env.DeleteDurably(ticket);
    if (earlier_ticket) RemoveTicketLeftovers(config, held.player);
  } else {
    if (OwnTicketStands(config, held)) env.DeleteDurably(ticket);
    // While this player's journal is held no other sale of the player
    // writes a ticket: a hidden one beside a begun journal is a dead sale's
    // (this one's among them).
    if (earlier_ticket) RemoveTicketLeftovers(config, held.player);
  }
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
  // Once JACKPOT is noted the ticket's name was on the disk: the sale is
  // completed as it was begun (a charge may stand already).
  const bool own_ticket =
      held.j.version == 2 ? held.j.ticket : held.j.jackpot || OwnTicketStands(config, held);
  if (!held.j.begun || !own_ticket || held.j.undo) {
    // A journal still empty died before its ticket: a ticket there is
    // another's.  A journal of this form names its ticket: any other ticket
    // under the name (another node's sale of the same player) is left alone.
    // A journal of the earlier form: a ticket beside one that never got past
    // its start was written by this sale or by nobody who was paid for it.
    UndoSale(config, held, held.j.begun, doubts);
    LogSale(config, n, held.j.begun ? "undone after an interruption: no ticket, no price, no charge"
                            : "its journal was never begun; removed");
  } else {
    // Killed between the link and the removal of the hidden name: the
    // ticket's second name goes.
    RemoveTicketLeftovers(config, n);
    AddPrice(config, held, doubts);
    const AppendFound found = MailCharge(config, held, doubts);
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
    LogSale(config, n, "completed after an interruption: ticket, jackpot" + NumberText(held.j.to) + ", " +
                   charge);
  }
  ++result.settled;
  result.doubts += doubts;
}

// `dead_lock_wait_ms`: how long a journal's lock is waited for on a network
// filesystem, where a killed sale's lock outlives it for a moment.
SalesSettled Settle(const Config& config, const std::vector<int>& players, bool throw_unreadable,
                    int dead_lock_wait_ms) {
  SalesSettled result;
  for (int n : players) {
    HeldSaleJournal held;
    std::string damage;
    const SaleClaim claim =
        ClaimSaleJournal(EnvOf(config), SaleJournalPath(config, n), n, held, damage, dead_lock_wait_ms);
    if (claim == SaleClaim::kNone) continue;
    if (claim == SaleClaim::kUnreadable) {
      const std::string words = Unreadable(config, n, damage);
      LogSale(config, n, words);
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
  std::vector<std::string> lines = VarekMessageHead(ChargeLine(price_text));
  lines.insert(lines.end(), {"   `2Thank you for your purchase.",
                             "`.  `2May the Gods give you luck and fortune!",
                             "`.  `2Current Jackpot is worth `0" + LongGrouped(jackpot) + "  `2gold pieces. "});
  return lines;
}


std::int32_t SellTicket(const Config& config, int player, const std::vector<std::string>& entries) {
  // The price is added to the jackpot and charged in the player's mail as
  // written: anything but a whole number ("abc", "-100", "1e12") would add
  // one amount and charge another, or pay the player for the ticket.
  CheckConfigLine(config, kPriceLine);
  const SaleLockHold sale_lock = HoldSaleLock(EnvOf(config), config.data_dir, player);
  const std::string owed = DrawingOwesSale(config, player);
  if (!owed.empty()) {
    LogSale(config, player, "refused, nothing changed: " + owed);
    throw SaleWaitsForDrawing(kPathFileAccess, owed);
  }
  HeldSaleJournal held;
  if (!CreateSaleJournal(config, player, config.ticket_price, held)) {
    // This player's journal is there: a sale of the same player on another
    // node, a recoverer about to remove a journal it took for a dead one, or
    // a sale that died.  A dead one is settled; either way the sale is tried
    // again from the start, as for a lock held.
    Settle(config, {player}, true, 0);
    throw RunError(kPermissionDenied, SaleJournalPath(config, player));
  }
  Env& env = EnvOf(config);
  int doubts = 0;
  PreparedFile ticket;
  try {
    ticket = env.Prepare(TicketPath(config, player), TicketBytes(entries));
    held.j.ticket = true;
    held.j.ticket_id = ticket.identity;
    held.j.ticket_hidden = ticket.hidden.substr(DirectoryOf(ticket.hidden).size());
    NoteSale(held, "TICKET", TicketIdentityFields(held.j.ticket_id, held.j.ticket_hidden));
    env.LinkPrepared(ticket);
    AddPrice(config, held, doubts);
    MailCharge(config, held, doubts);
  } catch (const AppendInDoubt&) {
    // Part of the charge may stand in the mailbox: the recovery decides it
    // from the recorded plan (the player's next visit, or the drawing).
    throw;
  } catch (const RunError&) {
    if (!ticket.hidden.empty()) env.DiscardPrepared(ticket);
    try {
      // A ticket this sale did not make (VPHNPC's, or another node's) stays.
      UndoSale(config, held, false, doubts);
    } catch (const RunError&) {
      // Left to the recovery: the journal says how far the sale came.
    }
    throw;
  }
  const std::int32_t jackpot = held.j.to;
  try {
    RemoveSaleJournal(config, held);
  } catch (const RunError& error) {
    // The sale is complete; a recoverer finds the message in place.
    LogSale(config, player, std::string("complete, but its journal could not be removed for good (") +
                        error.what() + "); the next visit removes it");
  }
  return jackpot;
}

std::string DrawingOwesSale(const Config& config, int player) {
  Env& env = EnvOf(config);
  const std::string path = DataFile(config, kDrawJournalFile);
  if (!env.NameTaken(path)) return "";
  FileHandle journal;
  try {
    // Read only, beside other readers (VPHCHECK, other sales); an exclusive
    // holder (VPHCHECK clearing it) is waited out, never passed over.
    journal = StepSoon([&] { return OpenLocked(env, path, OpenMode::kReadShared, false); });
  } catch (const RunError& error) {
    if (error.code == kFileNotFound) return "";
    return path + " cannot be read (" + error.what() + "), so it cannot be told whether the "
           "drawing it records owes anything: run VPHDRAW";
  }
  const JournalState past = ParseDrawJournal(env.ReadAll(journal, kReadLimit));
  env.Unlock(journal, 0, 0);
  journal.Close();
  // A damaged journal is refused by the next drawing, which finishes
  // nothing of it: nothing there waits on this sale.
  if (!past.damage.empty() || !past.started || past.ended) return "";
  const std::string cut = path + " records a drawing cut short whose ";
  const std::string finish = "; run VPHDRAW to finish it";
  if ((past.settle || past.scanned || past.GrandPrizeScored()) && !past.settled) {
    return cut + "jackpot is not yet settled" + finish;
  }
  for (const auto& entry : past.tickets) {
    const JournalTicket& t = entry.second;
    const bool deposit = t.deposit && !t.unpaid;
    if (t.matches >= 3 && !deposit) {
      return cut + "prize of player " + TrimmedNumberText(entry.first) +
             " is still to be worked out from the jackpot" + finish;
    }
    if (entry.first == player && deposit && !t.paid) {
      return cut + "deposit to this player's mailbox is not yet decided" + finish;
    }
  }
  return "";
}

namespace {

// ".TICKET.n.XXXXXX" or ".PLAYER.VPH.XXXXXX": the hidden name a new ticket or
// PLAYER.VPH is written under (file_io.h).
bool LeftoverName(const std::string& name) {
  if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return false;
  if (!std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  const std::string stem = UpperCase(name.substr(1, name.size() - 8));
  return stem == kPlayerFile || (stem.rfind("TICKET.", 0) == 0 && stem.size() > 7 && AllDigits(stem.substr(7)));
}

std::vector<std::filesystem::path> Leftovers(const Config& config) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : DataDirEntries(config)) {
    if (LeftoverName(entry.filename().string())) found.push_back(entry);
  }
  return found;
}

}  // namespace

int RemoveLeftovers(const Config& config) {
  constexpr std::int64_t kLeftoverAge = 60;
  const std::int64_t now = time(nullptr);
  Env& env = EnvOf(config);
  int removed = 0;
  for (const auto& entry : Leftovers(config)) {
    FileStat info;
    if (!env.StatName(entry.string(), info) || !info.regular || info.modified_s > now - kLeftoverAge) continue;
    if (SweptAway(env, entry.string())) {
      LogSale(config, -1, entry.string() + " was left by a program that died while writing it; removed");
      ++removed;
    }
  }
  if (removed > 0) {
    try {
      env.SyncDirectory(config.data_dir);
    } catch (const RunError&) {
      // What a power cut brings back is removed next time.
    }
  }
  return removed;
}

std::vector<std::string> LeftoverNames(const Config& config) {
  std::vector<std::string> names;
  for (const auto& entry : Leftovers(config)) names.push_back(entry.string());
  std::sort(names.begin(), names.end());
  return names;
}

int RecoverSales(const Config& config, int player) {
  const SaleLockHold sale_lock = HoldSaleLock(EnvOf(config), config.data_dir);
  RemoveLeftovers(config);
  const std::vector<int> players = player >= 0 ? std::vector<int>{player} : SaleJournalPlayers(config);
  // A visit's own journal: no other sale of the player is likely to run.
  return Settle(config, players, true, player >= 0 ? kLockWaitMs : 0).settled;
}

SalesSettled RecoverDeadSales(const Config& config) {
  RemoveLeftovers(config);
  // The drawing holds off every sale: a journal's lock held is a dead one's.
  return Settle(config, SaleJournalPlayers(config), false, kLockWaitMs);
}

std::string UnreadableSaleJournal(const Config& config, int player) {
  HeldSaleJournal held;
  std::string damage;
  if (ClaimSaleJournal(EnvOf(config), SaleJournalPath(config, player), player, held, damage) != SaleClaim::kUnreadable) {
    return "";
  }
  return Unreadable(config, player, damage);
}
