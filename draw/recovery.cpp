#include "recovery.h"

#include "console.h"
#include "draw_log.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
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

// Finishes one ticket of the earlier drawing; false when its claimed file
// could not be deleted.
bool FinishTicket(int player, const JournalTicket& ticket) {
  const std::string claimed = DataFile(ClaimedTicketName(player));
  if (ticket.pay && !ticket.unpaid) {
    if (!ticket.mailed) {
      LogDrawProblem(kInternalError,
                     "Player: " + TrimmedNumberText(player) + "  Amount: " + ticket.amount +
                         "  the drawing was cut short while this prize went to " +
                         MailboxName(player) + "; it may or may not be there and is not paid again");
      g_draw.needs_sysop = true;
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
  const std::string path = DataFile(kJackpotFile);
  const std::int32_t old_value = JackpotValue(past.settle_old, path);
  const std::int32_t new_value = JackpotValue(past.settle_new, path);
  std::int32_t found = 0;
  try {
    Step([&] {
      return UpdateJackpotValue(path, [&](std::int32_t now) -> std::string {
        found = now;
        if (now == old_value && now != new_value) return past.settle_new;
        throw KeepJackpot{};
      });
    });
  } catch (const KeepJackpot&) {
    if (found != new_value) {
      LogDrawProblem(kInternalError, "Jackpot: " + path + " holds " + TrimmedNumberText(found) +
                                         ", neither " + past.settle_old + " before nor " +
                                         past.settle_new +
                                         " after the cut-short drawing's settlement; left as it is");
      g_draw.needs_sysop = true;
    }
  }
  JournalNote("SETTLED");
  if (!past.GrandPrizeScored()) AnnounceNextJackpot(new_value);
}

}  // namespace

bool FinishEarlierDrawing(const JournalState& past) {
  if (!past.started || past.ended) return true;
  ConsoleLine("Finishing the drawing that was cut short");
  g_draw.progress_row = ConsoleRow();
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
    AnnounceNextJackpot(JackpotValue(past.settle_new, DataFile(kJackpotFile)));
  }
  g_draw.grand_prize = false;
  g_draw.settled = false;
  if (!all_gone) return false;
  JournalNote("END", true);
  return true;
}
