/*
 * Turns a drawing record into display text and puts it on disk in two forms. One builder makes
 * both, with the colour codes left out for the plain one, so their wording cannot drift apart.
 * Each text then goes through a replace step that fills a temporary file and renames it, and a
 * failure there reaches the caller as a RunError.
 */
#include "bulletin.h"

#include <vector>

#include "books/env.h"
#include "error.h"
#include "file_io.h"
#include "state.h"
#include "text.h"

const char kAnsiBulletinFile[] = "VPHBULL.ANS";
const char kPlainBulletinFile[] = "VPHBULL.ASC";

namespace {

// The colours of the booth: green, light green, white for the numbers.
const char kGreen[] = "\x1b[0;32m";
const char kLight[] = "\x1b[1;32m";
const char kWhite[] = "\x1b[1;37m";
const char kReset[] = "\x1b[0m";

const char* const kClassTexts[] = {"3 out of 6", "4 out of 6", "5 out of 6",
                                   "6 out of 6, the Grand Prize"};

// A name as a caller may be shown it: no host colour codes ("`2"), and no
// control bytes, which could drive the caller's terminal.
std::string ShownName(const std::string& name) {
  std::string shown;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The backtick and the character after it are both dropped, so "`2Bob" gives "Bob"; a backtick
    // at the very end has no partner and stays.
    if (c == '`' && i + 1 < name.size()) {
      ++i;
    } else if (c >= 32 && c != 127) {
      shown += name[i];
    }
  }
  return shown.empty() ? "(no name)" : shown;
}

// Text already at or over the width comes back whole, never cut, so a long name pushes its row to
// the right.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Writes the file under a hidden name beside it, then renames it over.
void ReplaceWhole(const std::string& path, const std::string& bytes) {
  Env& env = EnvOf(g_draw.config);
  const std::string dir = DirectoryOf(path);
  const std::string temp = dir + "." + path.substr(dir.size()) + ".new";
  try {
    if (env.NameTaken(temp)) env.DeleteIfThere(temp);  // left by a run that was cut short
    FileHandle file = env.Open(temp, OpenMode::kWrite);
    env.WriteAt(file, 0, bytes);
    // The bytes are synced before the rename, so the final name is not given to content still
    // waiting to be written.
    env.SyncFile(file);
    file.Close();
    env.Rename(temp, path);
  } catch (const RunError& error) {
    try {
      if (env.NameTaken(temp)) env.DeleteIfThere(temp);
    } catch (const RunError&) {
    }
    // A failed cleanup is swallowed above so that the first error's code survives, reported
    // against the final path instead of the temporary one.
    throw RunError(error.code, path);
  }
}

}  // namespace

std::string BulletinText(const DrawingRecord& r, bool ansi) {
  auto in = [ansi](const char* colour) { return ansi ? std::string(colour) : std::string(); };
  std::vector<std::string> lines;
  lines.push_back(in(kReset));
  lines.push_back("  " + in(kLight) + "Varek's Wager Den" + in(kGreen) + "  -  the " +
                  (r.when.empty() ? "last Lotto drawing" : "Lotto drawing of " + r.when.substr(0, 16)));
  lines.push_back("");
  lines.push_back("  The numbers drawn:  " + in(kWhite) + (r.numbers.empty() ? "(not recorded)" : r.numbers) +
                  in(kGreen));
  lines.push_back("");
  if (r.winners.empty()) {
    lines.push_back("  No ticket matched three numbers or more.");
  } else {
    lines.push_back("  The winners:");
    for (const RecordedWinner& w : r.winners) {
      // A class outside 3 to 6 is shown as 3, which keeps the index c - 3 within the four texts: 6
      // gives index 3.
      const int c = w.prize_class >= 3 && w.prize_class <= 6 ? w.prize_class : 3;
      lines.push_back("    " + in(kLight) + Padded(ShownName(w.name), 20) + in(kGreen) + "  " +
                      Padded(kClassTexts[c - 3], 28) + in(kLight) + GroupedAmount(w.prize) + in(kGreen) +
                      " gold pieces");
    }
  }
  lines.push_back("");
  lines.push_back("  Next Drawing is For " + in(kLight) + GroupedAmount(r.jackpot_after) + in(kGreen) +
                  " gold pieces." + in(kReset));
  return TextLines(lines);
}

void WriteBulletins(const DrawingRecord& record) {
  // If this write throws, the plain bulletin is not attempted.
  ReplaceWhole(DataFile(g_draw.config, kAnsiBulletinFile), BulletinText(record, true));
  ReplaceWhole(DataFile(g_draw.config, kPlainBulletinFile), BulletinText(record, false));
}
