#include "recovery.h"

#include "books/append_once.h"
#include "books/doubts.h"
#include "books/jackpot.h"
#include "console.h"
#include "draw_log.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "history.h"
#include "host_files.h"
#include "ledger.h"
#include "payment.h"
#include "records.h"
#include "scan.h"
#include "state.h"
#include "text.h"

namespace {

// Thrown out of the jackpot update to leave GP.DAT as it is.
struct KeepJackpot {};

// A news append the cut-short run had planned: done, made now, or a doubt.
void FinishNews(const AppendPlan& plan, const std::string& what, const std::string& done_line) {
  std::string unflushed;
  AppendFound found = AppendFound::kDone;
  try {
    found = FinishAppend(EnvOf(g_draw.config), plan, unflushed);
  } catch (const RunError& error) {
    NewsNotWritten(what, error);
    JournalNote(done_line);
    return;
  }
  if (!unflushed.empty()) RecordUnflushed("News: " + what, unflushed);
  if (found == AppendFound::kDoubt) {
    RecordDrawDoubt("News: " + plan.path + "  " + what +
                    " was being announced when the drawing was cut short, and the host game has "
                    "cut or rewritten the news since, so it cannot be told whether it is there; it "
                    "is not announced again");
  }
  JournalNote(done_line);
}

// Finishes one ticket of the earlier drawing; false when its claimed file
// could not be deleted.
bool FinishTicket(int player, const JournalTicket& ticket) {
  const std::string claimed = DataFile(g_draw.config, ClaimedTicketName(player));
  const std::string n = TrimmedNumberText(player);
  if (ticket.deposit && !ticket.unpaid) {
    std::string unflushed;
    if (!ticket.paid && FinishAppend(EnvOf(g_draw.config), ticket.deposit_plan, unflushed) == AppendFound::kDoubt) {
      RecordDrawDoubt("Player: " + n + "  Amount: " + ticket.amount +
                      "  the prize was being deposited in " + ticket.deposit_plan.path +
                      " when the drawing was cut short, and the host game has cut or rewritten "
                      "that mailbox since, so it cannot be told whether the deposit reached it; it "
                      "is not paid again: check that the player was paid");
    }
    if (!ticket.paid) JournalNote("PAID " + n);
    if (!unflushed.empty()) RecordUnflushed("Player: " + n + "  Amount: " + ticket.amount + "  the prize", unflushed);
    if (ticket.news && !ticket.announced) {
      FinishNews(ticket.news_plan, "the win of player " + n, "ANNOUNCED " + n);
    } else if (!ticket.announced) {
      AnnounceWinner(player, ticket.prize_class);
    }
  } else if (ticket.matches >= 3) {
    PayWinner(player, ticket.matches);  // a scored win whose deposit never went out
  } else if (ticket.matches < 0) {
    return true;  // taken up but not scored: the scan scores it
  }
  if (!NameTaken(claimed)) return true;
  return RemoveClaimedTicket(player);
}

// The settlement whose SETTLE line is written but not its SETTLED: GP.DAT
// tells whether the write happened.
void FinishSettlement(const JournalState& past) {
  const std::string path = DataFile(g_draw.config, kJackpotFile);
  const std::int32_t old_value = JackpotValue(past.settle_old, path);
  const std::int32_t new_value = JackpotValue(past.settle_new, path);
  std::int32_t found = 0;
  try {
    Step([&] {
      return UpdateJackpot(EnvOf(g_draw.config), path, [&](std::int32_t now) -> std::string {
        found = now;
        // The new value found is written and flushed again: the run that
        // wrote it may have died before it was on the disk.
        if (now == old_value || now == new_value) return past.settle_new;
        throw KeepJackpot{};
      });
    });
  } catch (const KeepJackpot&) {
    if (found != new_value) {
      RecordDrawDoubt("Jackpot: " + path + " holds " + TrimmedNumberText(found) + ", neither " +
                      past.settle_old + " before nor " + past.settle_new +
                      " after the cut-short drawing's settlement; left as it is: check the jackpot");
    }
  }
  JournalNote("SETTLED");
  if (!past.GrandPrizeScored()) AnnounceNextJackpot(new_value);
}

}  // namespace

void RecordDrawDoubt(const std::string& text) {
  std::string record = text;
  try {
    record = "Doubt " + TrimmedNumberText(RecordDoubt(EnvOf(g_draw.config), g_draw.config.data_dir, text)) + ": " + text;
  } catch (const RunError& error) {
    record += " (not recorded in " + std::string(kDoubtsFile) + ": " + error.what() + ")";
  }
  LogDrawProblem(kInternalError, record);
  g_draw.needs_sysop = true;
}

bool FinishEarlierDrawing(const JournalState& past) {
  if (!past.started || past.ended) {
    RecordEarlierDrawing(past);  // an entry whose append did not get through
    return true;
  }
  ConsoleLine("Finishing the drawing that was cut short");
  g_draw.progress_row = ConsoleRow();
  g_draw.finishing = true;
  bool all_gone = true;
  for (const auto& entry : past.tickets) {
    if (!FinishTicket(entry.first, entry.second)) all_gone = false;
  }
  const bool grand = past.GrandPrizeScored();
  if (!past.settled && past.settle) {
    FinishSettlement(past);
  } else if (!past.settled && (past.scanned || grand)) {
    g_draw.grand_prize = grand;
    SettleJackpot();
  } else if (past.settled && !grand && !past.news) {
    if (past.news_planned) {
      FinishNews(past.news_plan, "the next drawing's jackpot", "NEWS");
    } else {
      AnnounceNextJackpot(JackpotValue(past.settle_new, DataFile(g_draw.config, kJackpotFile)));
    }
  }
  g_draw.grand_prize = false;
  g_draw.settled = false;
  g_draw.finishing = false;
  RecordEarlierDrawing(past);
  if (!all_gone) return false;
  JournalNote("END", true);
  return true;
}
