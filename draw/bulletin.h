// The players' bulletin of the last drawing, for a BBS to show its callers:
// the numbers drawn, the winners and the next drawing's jackpot, rewritten
// whole after every drawing in the data directory as VPHBULL.ANS (ANSI
// colours) and VPHBULL.ASC (plain text), CR LF lines.  Each is written under
// a hidden name and renamed over the old one, so a caller is shown the old
// bulletin or the new one, never a part.
#pragma once

#include <string>

#include "books/drawing_record.h"

extern const char kAnsiBulletinFile[];   // "VPHBULL.ANS"
extern const char kPlainBulletinFile[];  // "VPHBULL.ASC"

// The bulletin's bytes, with ANSI colours or without.
std::string BulletinText(const DrawingRecord& record, bool ansi);

// Rewrites both bulletins; a failure is thrown, the old bulletin kept.
void WriteBulletins(const DrawingRecord& record);
