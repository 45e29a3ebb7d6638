/*
 * Replays a line-based log into a JournalState and extends it through one file handle shared by
 * the functions here. OpenJournal comes first: it locks the file, parses the old lines and only
 * then keeps the handle that StartJournal and JournalNote write through. Without that handle both
 * return without writing.
 */
#include "journal.h"

#include <sstream>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "text.h"

const char kJournalFile[] = "VPHDRAW.JNL";

namespace {

FileHandle g_journal;  // open from OpenJournal to CloseJournal

}  // namespace

bool JournalState::GrandPrizeScored() const {
  for (const auto& entry : tickets) {
    if (entry.second.matches == 6) return true;
  }
  return false;
}

std::string ClaimedTicketName(int player) { return ".DRAWING." + TrimmedNumberText(player); }

JournalState ParseJournal(const std::string& bytes) {
  JournalState state;
  std::istringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    int n = -1;
    if (word == "DRAW") {
      state.started = true;
    } else if (word == "END") {
      state.ended = true;
    } else if (word == "SCANNED") {
      state.scanned = true;
    } else if (word == "SETTLE") {
      state.settle = true;
      words >> state.settle_old >> state.settle_new;
    } else if (word == "SETTLED") {
      state.settled = true;
    } else if (word == "NEWS") {
      state.news = true;
    } else if (words >> n) {
      // Indexing creates the entry on a player's first line, and later lines add to it: "SCORED 4
      // 3" then "PAY 4 3 500" leaves ticket 4 with 3 matches, class 3 and amount 500.
      JournalTicket& ticket = state.tickets[n];
      if (word == "SCORED") {
        words >> ticket.matches;
      } else if (word == "PAY") {
        ticket.pay = true;
        // A later PAY cancels an earlier UNPAID, so the last of the two decides.
        ticket.unpaid = false;
        words >> ticket.prize_class >> ticket.amount;
      } else if (word == "UNPAID") {
        ticket.unpaid = true;
      } else if (word == "MAILED") {
        ticket.mailed = true;
      } else if (word == "ANNOUNCED") {
        ticket.announced = true;
      }
    }
  }
  return state;
}

bool OpenJournal(const std::string& path, JournalState& past) {
  FileHandle file = OpenFile(path, OpenMode::kBytes);
  try {
    LockRange(file, 0, 0, true);
  } catch (const RunError& error) {
    // Only a denied lock becomes false; other errors reach the caller, and g_journal stays
    // unchanged either way.
    if (error.code == kPermissionDenied) return false;
    throw;
  }
  past = ParseJournal(ReadAll(file));
  g_journal = std::move(file);
  return true;
}

void StartJournal() {
  if (!JournalOpen()) return;
  // Emptied through the open handle, without reopening; the old lines then survive only in the
  // state OpenJournal filled.
  TruncateTo(g_journal, 0);
  JournalNote("DRAW", true);
}

void JournalNote(const std::string& line, bool flush) {
  if (!JournalOpen()) return;
  WriteAt(g_journal, FileLength(g_journal), TextLine(line));
  if (flush) SyncFile(g_journal);
}

bool JournalOpen() { return g_journal.fd() >= 0; }

void CloseJournal() { g_journal.Close(); }
