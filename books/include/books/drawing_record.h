// The record of the drawings, DRAWINGS.LOG in the data directory: VPHDRAW
// appends one block per drawing once it is over (exactly once, also for a
// drawing a later run finishes), and VPHCHECK --drawings shows the last ones
// as a table.  Plain text for a sysop and for scripts: LF-ended lines of
// "Key: value" in a fixed order, a blank line after each drawing:
//   Drawing: 2027-01-01 03:00:05          local date and time of the draw
//   Numbers: 3 3 3 0 9 3                  positions 1 to 6
//   Jackpot before: 1000                  GP.DAT when the numbers were drawn
//   Tickets scored: 150 (players 3, NPCs 147)
//   Winner: player 5 class 6 prize 500 Seth Able      one line per winner
//   Jackpot after: 500 reset (a grand prize was won)  reset, rolled over or
//                                                     not settled, and why
//   Ended: complete
// A value the drawing could not know is "not recorded"; the players/NPCs
// part is left out when PLAYER.VPH could not be read.
#pragma once

#include <string>
#include <vector>

extern const char kDrawingRecordFile[];  // "DRAWINGS.LOG", in the data directory

struct RecordedWinner {
  int player = 0;
  int prize_class = 0;  // 3 to 6
  std::string prize;    // gold pieces, digits
  std::string name;     // PLAYER.VPH's name, trimmed; may be empty
};

struct DrawingRecord {
  std::string when;            // "YYYY-MM-DD HH:MM:SS"; empty: not recorded
  std::string numbers;         // "3 3 3 0 9 3"; empty: not recorded
  std::string jackpot_before;  // digits; empty: not recorded
  int tickets = 0;             // tickets scored
  int players = -1, npcs = -1; // of them; -1: not known
  std::vector<RecordedWinner> winners;
  std::string jackpot_after;   // digits: what GP.DAT holds for the next drawing
  std::string settlement;      // "reset", "rolled over" or "not settled"
  std::string why;             // "a grand prize was won", "doubled", ...
  std::string ended;           // "complete", "finished after being cut short, ..."
};

// A ticket counts as an NPC's when its player number's PLAYER.VPH record
// still holds the built-in name: no player has taken the number.
bool IsNpcName(int player, const std::string& name);

// The block of one drawing, its blank line after it.
std::string DrawingRecordText(const DrawingRecord& record);
// Every drawing in the file's bytes, oldest first.  Lines that are not the
// record's are passed over, so a note the sysop wrote in does no harm.
std::vector<DrawingRecord> ParseDrawingRecords(const std::string& bytes);

// An amount of the record with thousands separators ("1,000"); what is not a
// 32-bit amount stays as it is.
std::string GroupedAmount(const std::string& digits);

// The text as one line a terminal shows as it stands: control bytes (a line
// end, an escape) made "?".
std::string PrintableLine(const std::string& text);

// "YYYY-MM-DD HH:MM:SS" of the clock now.
std::string RecordTimeNow();
