// VPHCHECK's lines for the money a recovery could not decide: every doubt of
// DOUBTS.VPH not yet cleared, and every journal that cannot be read (a sale's
// SALE.n, the drawing's VPHDRAW.JNL), each with the command that clears it
// once the sysop has dealt with it.
#pragma once

#include <string>
#include <vector>

// One line per outstanding doubt of the installation in `dir` (its VPH.CFG
// names the data directory); none when VPH.CFG cannot be read.
std::vector<std::string> DoubtLines(const std::string& dir);

// "VPHCHECK --clear WHAT": a doubt's number marks it as dealt with; SALE.n or
// VPHDRAW.JNL removes that journal when it cannot be read and nobody holds
// it; VPHDRAW.JNL of a drawing cut short that owes news notes the news as
// written (the sysop added it by hand).  Returns the exit status (0 cleared, 1 nothing such to clear, 2 a WHAT
// of neither form) and says what it did on `said`.
int ClearOutstanding(const std::string& dir, const std::string& what, std::string& said);
