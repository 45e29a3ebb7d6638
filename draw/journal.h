// The drawing's journal, VPHDRAW.JNL in the data directory: one line per step
// that moves money or settles the jackpot, written before the step (and
// flushed to the disk where a kill right after must not lose it), so that a
// drawing cut short by a fault or a kill is finished by the next run exactly
// as far as it had gone and never further.  The journal file is also the
// drawing's lock: a run holds an exclusive lock on it from start to end, and
// a second copy started on the same data directory is refused at once.
//
// Lines (CR LF ended):
//   DRAW                      a drawing began
//   SCORED n m                ticket of player n, now under its claimed name,
//                             matched m positions
//   PAY n c amount            the deposit of `amount` (class c) is about to go
//                             into player n's mailbox
//   UNPAID n                  ... and certainly did not (the append failed)
//   MAILED n                  ... and is there
//   ANNOUNCED n               the winner news of player n is written
//   SCANNED                   every player number was scanned
//   SETTLE old new            GP.DAT is about to go from `old` to `new`
//                             (the reset after a grand prize, or the roll-over)
//   SETTLED                   ... and has
//   NEWS                      the no-winner news is written
//   END                       nothing of this drawing is left to do
#pragma once

#include <cstdint>
#include <map>
#include <string>

extern const char kJournalFile[];  // "VPHDRAW.JNL"

// What the journal says of one ticket.
struct JournalTicket {
  int matches = -1;         // -1: not scored
  int prize_class = 0;      // of a PAY line
  std::string amount;       // of a PAY line
  bool pay = false;
  bool unpaid = false;
  bool mailed = false;
  bool announced = false;
};

struct JournalState {
  bool started = false;  // a DRAW line
  bool ended = false;
  bool scanned = false;
  bool settle = false;
  std::string settle_old, settle_new;
  bool settled = false;
  bool news = false;
  std::map<int, JournalTicket> tickets;

  bool GrandPrizeScored() const;
};

// The name a ticket is moved to while the drawing works on it: hidden, so no
// program takes it for a ticket, and no ticket writer can write under it.
std::string ClaimedTicketName(int player);

// Opens and locks the journal; false when another drawing holds it.  Reads
// what it holds into `past`.
bool OpenJournal(const std::string& path, JournalState& past);
// Empties the journal and writes DRAW: a new drawing begins.
void StartJournal();
// Appends one line; `flush` puts it on the disk before returning.  Without an
// open journal (tests of single steps) nothing is written.
void JournalNote(const std::string& line, bool flush = false);
bool JournalOpen();
// Gives the lock back (the end of the run; tests).
void CloseJournal();

JournalState ParseJournal(const std::string& bytes);
