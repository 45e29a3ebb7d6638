// Scoring and deleting the tickets.  A ticket that cannot be scored (error 62
// fewer than six fields, 6 a value beyond 16 bits, 53 gone before it was
// read) gets an error.log record naming it and is deleted; a scored ticket
// that another program removed before its deletion is recorded the same way.
// Either way the scan goes on with the next player number.
#include "scan.h"

#include <string>

#include "draw_log.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "payment.h"
#include "records.h"
#include "text.h"

namespace {

using TicketNumbers = std::array<std::int16_t, kTicketNumbers>;

// Progress message per match count 0 to 6.
const char* const kScoreMessages[] = {
    "Looser!", "Looser!", "Looser!",
    "Winner: 3 out of 6", "Winner: 4 out of 6", "Winner: 5 out of 6", "Winner: Grand Prize",
};

bool IsBadTicket(int code) {
  return code == kInputPastEnd || code == kOverflow || code == kFileNotFound;
}

std::string TicketDetail(int player, const std::string& what) {
  return "Ticket: " + TicketName(player) + "  Player: " + TrimmedNumberText(player) + "  " + what;
}

// Deletes a ticket; false when it was already gone.
bool DeleteTicket(const std::string& path) {
  try {
    Step([&] { DeleteFile(path); });
    return true;
  } catch (const RunError& error) {
    if (error.code != kFileNotFound) throw;
    return false;
  }
}

void PassOverBadTicket(int player, const std::string& path, int code) {
  Progress(kStatusWidth, "Bad Ticket!");
  LogDrawProblem(code, TicketDetail(player, code == kFileNotFound
                                                ? "gone before it was read"
                                                : "not scored, deleted"));
  DeleteTicket(path);
}

void ScanTicket(int player, const DrawnNumbers& drawn) {
  const std::string path = DataFile(TicketName(player));
  if (FEXIST(path) == 0) {
    Progress(kStatusWidth, "No Ticket!");
    return;
  }
  Progress(kScanWidth, "Scanning Ticket:" + TrimmedNumberText(player));
  TicketNumbers ticket;
  try {
    ticket = Step([&] { return ReadTicket(path); });
  } catch (const RunError& error) {
    if (!IsBadTicket(error.code)) throw;
    PassOverBadTicket(player, path, error.code);
    return;
  }
  const int matches = CountMatches(ticket, drawn);
  Progress(kStatusWidth, kScoreMessages[matches]);
  if (matches >= kLowestPrizeClass) {
    PayWinner(player, matches);
    if (matches == kGrandPrizeClass) g_draw.grand_prize = true;
  }
  if (!DeleteTicket(path)) {
    LogDrawProblem(kFileNotFound, TicketDetail(player, "gone before it was deleted"));
  }
}

}  // namespace

int CountMatches(const TicketNumbers& ticket, const DrawnNumbers& drawn) {
  int matches = 0;
  for (int position = 0; position < kTicketNumbers; ++position) {
    if (ticket[position] == drawn[position]) ++matches;
  }
  return matches;
}

void ScanTickets(const DrawnNumbers& drawn) {
  for (int player = kFirstPlayer; player <= kLastPlayer; ++player) ScanTicket(player, drawn);
}
