// The record of doubts, DOUBTS.VPH in the data directory: a money step that a
// recovery could not decide (a charge or a prize whose mailbox the host game
// cut or rewrote since, a jackpot found at a value nobody wrote, a journal
// that cannot be read).  Each doubt is decided one way when it is recorded
// (the ticket and price stand, nothing is sent twice) and stays listed by
// VPHCHECK until the sysop has checked it and clears it with
// "VPHCHECK --clear N".  Lines in the journal form:
//   DOUBT n date time text     recorded
//   CLEARED n date time        dealt with by the sysop
#pragma once

#include <string>
#include <vector>

#include "books/env.h"

extern const char kDoubtsFile[];  // "DOUBTS.VPH"

struct Doubt {
  int number = 0;
  std::string when;  // date and time of the record
  std::string text;
};

// Records a doubt (also in error.log, through the caller); returns its number.
// A record that cannot be written is thrown (the caller tells the sysop).
int RecordDoubt(Env& env, const std::string& data_dir, const std::string& text);

// The doubts not yet cleared, oldest first.  A record that cannot be read
// gives one doubt saying so.
std::vector<Doubt> OutstandingDoubts(Env& env, const std::string& data_dir);

// Marks doubt `number` as dealt with; false when there is no such doubt
// outstanding.
bool ClearDoubt(Env& env, const std::string& data_dir, int number);
