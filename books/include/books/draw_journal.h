// The drawing's journal, VPHDRAW.JNL in the data directory, in the journal
// form of journal_file.h: one line per step that moves money or settles the
// jackpot, written before the step (and flushed to the disk where a kill or
// a power cut right after must not lose it), so that a drawing cut short is
// finished by the next run exactly as far as it had gone and never further.
// The journal is held under an exclusive lock for the whole run.
//
// Lines:
//   DRAW 2                    a drawing began (2: this form of the journal)
//   SCORED n m                ticket of player n, now under its claimed name,
//                             matched m positions
//   DEPOSIT n c amount plan   the deposit of `amount` (class c) is being
//                             appended to player n's mailbox (append_once.h)
//   UNPAID n                  ... and certainly is not there (the append failed)
//   PAID n                    ... and is there
//   WINNEWS n c plan          the winner news of player n is being appended
//   ANNOUNCED n               ... and is there
//   UNANNOUNCED n             ... or certainly is not (the append failed): owed
//   SCANNED                   every player number was scanned
//   SETTLE old new            GP.DAT is about to go from `old` to `new`
//                             (the reset after a grand prize, or the roll-over)
//   SETTLED                   ... and has
//   JACKPOTNEWS value plan    the no-winner news is being appended
//   NEWS                      ... and is there
//   NONEWS                    ... or certainly is not: owed to the next run
//   END                       nothing of this drawing is left to do
// and the lines of the drawing's entry in DRAWINGS.LOG (drawing_record.h),
// which VPHDRAW makes from the journal once the drawing is over:
//   DRAWN date time jackpot d1 d2 d3 d4 d5 d6   the numbers were drawn, GP.DAT
//                                               holding `jackpot`
//   RECORD plan                                 the entry is being appended
//   RECORDED                                    ... and is there
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "books/append_once.h"
#include "books/env.h"
#include "books/journal_file.h"

// The drawing's journal (VPHDRAW.JNL in the data directory) and the words of
// its lines; a sale reads it to see what a drawing cut short still owes.
extern const char kDrawJournalFile[];
inline const char* const kJournalFile = kDrawJournalFile;  // "VPHDRAW.JNL"
const JournalForm& DrawJournalForm();
// Why a drawing journal's bytes cannot be read ("" when they can, or when
// they are a finished journal of the earlier form, which owes nothing).
std::string DrawJournalDamage(const std::string& bytes);

inline constexpr char kDrawnWord[] = "DRAWN";
inline constexpr char kRecordWord[] = "RECORD";
inline constexpr char kRecordedWord[] = "RECORDED";

// What the journal holds for the drawing's entry in DRAWINGS.LOG.
struct RecordJournal {
  bool drawn = false;
  std::string when;     // "YYYY-MM-DD HH:MM:SS"
  std::string numbers;  // "3 3 3 0 9 3"
  std::string jackpot;  // GP.DAT when the numbers were drawn
  bool planned = false;
  AppendPlan plan;
  bool recorded = false;
};

// What the journal says of one ticket.
struct JournalTicket {
  int matches = -1;         // -1: not scored
  int prize_class = 0;      // of a DEPOSIT line
  std::string amount;       // of a DEPOSIT line
  bool deposit = false;
  AppendPlan deposit_plan;
  bool unpaid = false;
  bool paid = false;
  bool news = false;
  AppendPlan news_plan;
  bool announced = false;
};

struct JournalState {
  bool started = false;  // a DRAW line
  bool ended = false;
  bool scanned = false;
  bool settle = false;
  std::string settle_old, settle_new;
  bool settled = false;
  bool news_planned = false;
  AppendPlan news_plan;
  bool news = false;
  std::map<int, JournalTicket> tickets;
  RecordJournal record;  // the drawing's entry in DRAWINGS.LOG
  std::string damage;  // why the journal cannot be read; empty when it can

  bool GrandPrizeScored() const;
};

// The name a ticket is moved to while the drawing works on it: hidden, so no
// program takes it for a ticket, and no ticket writer can write under it.
std::string ClaimedTicketName(int player);

// Opens and locks the journal, through `env` from then on until it is
// closed; false when another drawing holds it.  Reads what it holds into
// `past`.
bool OpenJournal(Env& env, const std::string& path, JournalState& past);
// Empties the journal and writes DRAW: a new drawing begins.
void StartJournal();
// Writes one line; `flush` puts it on the disk before returning.  Without an
// open journal (tests of single steps) nothing is written.
void JournalNote(const std::string& line, bool flush = false);
bool JournalOpen();
// Gives the lock back (the end of the run; tests).
void CloseJournal();

JournalState ParseDrawJournal(const std::string& bytes);
