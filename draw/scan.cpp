// Scoring and deleting the tickets.  Each ticket is first moved to its hidden
// claimed name, so that once the drawing works on it no ticket writer can put
// a new ticket in its place and no later drawing can score it again; the
// journal says how far its payment went.  A ticket that cannot be scored
// (error 62 fewer than six fields, 6 a value beyond 16 bits, 53 gone before
// it was read) gets an error.log record naming it and is deleted; a scored
// ticket that another program removed before its deletion is recorded the
// same way.  Either way the scan goes on with the next player number.
#include "scan.h"

#include <string>

#include "books/draw_journal.h"
#include "books/env.h"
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

// Too few fields, a number too large, gone, or a file far larger than six
// lines (refused unread).
bool IsBadTicket(int code) {
  return code == kInputPastEnd || code == kOverflow || code == kFileNotFound || code == kOutOfMemory;
}

void PassOverBadTicket(int player, int code, const std::string& why = "") {
  Progress(kStatusWidth, "Bad Ticket!");
  LogDrawProblem(code, TicketDetail(player, (code == kFileNotFound ? "gone before it was read"
                                                                   : "not scored, deleted") +
                                                std::string(why.empty() ? "" : ": ") + why));
  if (code != kFileNotFound) RemoveClaimedTicket(player);
}

// Moves the ticket to its claimed name; false when it was gone already.
bool ClaimTicket(const std::string& path, const std::string& claimed) {
  try {
    Step([&] { EnvOf(g_draw.config).RenameDurably(path, claimed); });
    return true;
  } catch (const RunError& error) {
    if (error.code != kFileNotFound) throw;
    return false;
  }
}

void ScanTicket(int player, const DrawnNumbers& drawn) {
  const std::string path = DataFile(g_draw.config, TicketName(player));
  const std::string claimed = DataFile(g_draw.config, ClaimedTicketName(player));
  // A ticket an earlier, cut-short drawing had taken up but not scored is
  // this player's ticket in this drawing; a newer one waits for the next.
  Env& env = EnvOf(g_draw.config);
  const bool held_over = env.NameTaken(claimed);
  if (!held_over && !env.Exists(path)) {
    // A link or a directory planted under the name is no ticket: left
    // alone, and the sysop told.
    const std::string odd = OddEntry(path);
    if (!odd.empty()) LogDrawProblem(kPathFileAccess, TicketDetail(player, odd));
    Progress(kStatusWidth, "No Ticket!");
    return;
  }
  Progress(kScanWidth, "Scanning Ticket:" + TrimmedNumberText(player));
  if (!held_over && !ClaimTicket(path, claimed)) {
    PassOverBadTicket(player, kFileNotFound);
    return;
  }
  TicketNumbers ticket;
  try {
    ticket = Step([&] {
      FileHandle file = env.Open(claimed, OpenMode::kReadShared);
      const std::string bytes = env.ReadAll(file, kTicketFileBytes);
      file.Close();
      return TicketOfBytes(bytes, claimed);
    });
  } catch (const RunError& error) {
    if (!IsBadTicket(error.code)) throw;
    PassOverBadTicket(player, error.code, error.code == kOutOfMemory ? error.where : "");
    return;
  }
  const int matches = CountMatches(ticket, drawn);
  JournalNote("SCORED " + TrimmedNumberText(player) + " " + TrimmedNumberText(matches));
  Progress(kStatusWidth, kScoreMessages[matches]);
  if (matches >= kLowestPrizeClass) {
    PayWinner(player, matches);
    if (matches == kGrandPrizeClass) g_draw.grand_prize = true;
  }
  RemoveClaimedTicket(player);
}

}  // namespace

std::string TicketDetail(int player, const std::string& what) {
  return "Ticket: " + TicketName(player) + "  Player: " + TrimmedNumberText(player) + "  " + what;
}

bool RemoveClaimedTicket(int player) {
  const std::string claimed = DataFile(g_draw.config, ClaimedTicketName(player));
  try {
    Step([&] { EnvOf(g_draw.config).DeleteDurably(claimed); });
    return true;
  } catch (const FlushFailed&) {
    throw;  // deleted, but maybe not on the disk: the run stops, the next finishes it
  } catch (const RunError& error) {
    if (error.code == kFileNotFound) {
      LogDrawProblem(kFileNotFound, TicketDetail(player, "gone before it was deleted"));
      return true;
    }
    LogDrawProblem(error.code, TicketDetail(player, "scored, but " + claimed +
                                                        " could not be deleted; the next run "
                                                        "deletes it and never scores it again"));
    g_draw.needs_sysop = true;
    g_draw.left_over = true;
    return false;
  }
}

int CountMatches(const TicketNumbers& ticket, const DrawnNumbers& drawn) {
  int matches = 0;
  for (int position = 0; position < kTicketNumbers; ++position) {
    if (ticket[position] == drawn[position]) ++matches;
  }
  return matches;
}

void ScanTickets(const DrawnNumbers& drawn) {
  for (int player = kFirstPlayer; player <= kLastPlayer; ++player) {
    if (g_stop_signal != 0) throw DrawingStopped{player};
    ScanTicket(player, drawn);
  }
}
