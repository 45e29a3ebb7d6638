#include "outstanding.h"

#include <unistd.h>

#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/journal_file.h"
#include "books/sale.h"
#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "records.h"
#include "text.h"

namespace {

bool ReadInstallConfig(const std::string& dir, Config& config) {
  try {
    config = ReadConfig(dir + kConfigFile);
    return true;
  } catch (const RunError&) {
    return false;  // the installation check says why
  }
}

// A journal nobody runs under, read under a shared lock held for the read
// alone (a sale reading it beside is not kept waiting); false when it is
// gone, cannot be read by this user, or its program holds it.
bool ReadIdleJournal(const std::string& path, std::string& bytes) {
  if (!NameTaken(path)) return false;
  try {
    FileHandle file = OpenLocked(path, OpenMode::kReadShared, false);
    bytes = ReadAll(file);
    UnlockRange(file, 0, 0);
    file.Close();
    return true;
  } catch (const RunError&) {
    return false;  // a drawing or a sale runs: its journal is its own
  }
}

// The damage of a drawing journal nobody holds; empty when it is sound.
std::string UnreadableDrawJournal(const Config& config) {
  const std::string path = DataFile(config, kDrawJournalFile);
  std::string bytes;
  if (!ReadIdleJournal(path, bytes)) return "";
  // Read as the drawing reads it: a line that does not fit the lines before
  // it stops the drawing as surely as one of a word it does not know.
  const std::string damage = ParseDrawJournal(bytes).damage;
  if (damage.empty()) return "";
  return path + " " + damage + ": the drawing it records is left as found";
}

struct OwedNews {
  std::string what;       // "the win of player 4"
  std::string done_line;  // the journal line that says it is written
};

// The news a drawing cut short owes for money that has moved: a prize paid
// (or being paid) but not announced, the next jackpot once settled.
std::vector<OwedNews> NewsOwed(const JournalState& past) {
  std::vector<OwedNews> owed;
  for (const auto& entry : past.tickets) {
    const JournalTicket& t = entry.second;
    const std::string n = TrimmedNumberText(entry.first);
    if (t.deposit && !t.unpaid && !t.announced) owed.push_back({"the win of player " + n, "ANNOUNCED " + n});
  }
  if (past.settled && !past.GrandPrizeScored() && !past.news) owed.push_back({"the next jackpot", "NEWS"});
  return owed;
}

// A sound journal of a drawing cut short, nobody holding it.
bool CutShortDrawing(const std::string& bytes, JournalState& past) {
  past = ParseDrawJournal(bytes);
  return past.damage.empty() && past.started && !past.ended;
}

// What a sound drawing journal nobody holds still owes.
std::vector<std::string> PendingDrawing(const Config& config) {
  std::vector<std::string> lines;
  const std::string path = DataFile(config, kDrawJournalFile);
  std::string bytes;
  JournalState past;
  if (!ReadIdleJournal(path, bytes) || !CutShortDrawing(bytes, past)) return lines;
  lines.push_back(path + ": a drawing was cut short; run VPHDRAW to finish it");
  for (const OwedNews& news : NewsOwed(past)) {
    lines.push_back(path + ": the news of " + news.what + " is not yet written; run VPHDRAW to write it"
                    " (or, once you have added it by hand: VPHCHECK --clear " + kDrawJournalFile + ")");
  }
  return lines;
}

// "--clear VPHDRAW.JNL" of a sound journal that owes news: the sysop has
// added it by hand, and the journal notes it written, so that the next
// VPHDRAW does not write it again.  False when it owes none (or is held).
bool ClearOwedNews(const Config& config, std::string& said) {
  const std::string path = DataFile(config, kDrawJournalFile);
  if (!NameTaken(path)) return false;
  FileHandle file;
  try {
    file = OpenLocked(path, OpenMode::kUpdate, true);
  } catch (const RunError&) {
    return false;  // a drawing runs, or this user may not write it
  }
  const std::string bytes = ReadAll(file);
  JournalState past;
  if (!CutShortDrawing(bytes, past)) return false;
  const std::vector<OwedNews> owed = NewsOwed(past);
  if (owed.empty()) return false;
  off_t end = ParseJournal(bytes, DrawJournalForm()).end;
  std::string list;
  for (const OwedNews& news : owed) {
    WriteJournalLine(EnvOf(config), file, end, news.done_line, false);
    list += (list.empty() ? "" : ", ") + news.what;
  }
  SyncFile(file);
  said = "The news " + path + " owed (" + list + ") is noted as written; VPHDRAW finishes the rest.";
  return true;
}

// A sound journal of a sale that died, waiting for the player's next visit.
std::string PendingSale(const Config& config, int player) {
  std::string bytes;
  // One this user cannot write is named by the installation check already:
  // no visit of this user can settle it.
  if (access(ResolveName(SaleJournalPath(config, player)).c_str(), W_OK) != 0) return "";
  if (!ReadIdleJournal(SaleJournalPath(config, player), bytes)) return "";
  if (!SaleJournalDamage(bytes, player).empty()) return "";
  return SaleJournalPath(config, player) + ": a sale of player " + TrimmedNumberText(player) +
         " was cut short; the player's next visit (or the next VPHDRAW) settles it";
}

// The damage of a sale journal nobody holds, read under a shared lock ("" when
// sound, held by its sale or unreadable to this user).
std::string IdleSaleJournalDamage(const Config& config, int player) {
  std::string bytes;
  if (!ReadIdleJournal(SaleJournalPath(config, player), bytes)) return "";
  const std::string damage = SaleJournalDamage(bytes, player);
  if (damage.empty()) return "";
  return SaleJournalPath(config, player) + " " + damage +
         ": the sale is left as found; settle it by hand (VPHCHECK lists it)";
}

std::string ClearHint(const std::string& what) {
  return "  (dealt with: VPHCHECK --clear " + what + ")";
}

}  // namespace

std::vector<std::string> DoubtLines(const std::string& dir) {
  std::vector<std::string> lines;
  Config config;
  if (!ReadInstallConfig(dir, config)) return lines;
  try {
    for (const Doubt& doubt : OutstandingDoubts(EnvOf(config), config.data_dir)) {
      if (doubt.number == 0) {
        lines.push_back(doubt.text);
        continue;
      }
      const std::string n = TrimmedNumberText(doubt.number);
      lines.push_back("Doubt " + n + " of " + doubt.when + ": " + doubt.text + ClearHint(n));
    }
    for (int player : SaleJournalPlayers(config)) {
      const std::string words = IdleSaleJournalDamage(config, player);
      if (!words.empty()) lines.push_back(words + ClearHint(SaleJournalName(player)));
    }
    const std::string draw = UnreadableDrawJournal(config);
    if (!draw.empty()) lines.push_back(draw + ClearHint(kDrawJournalFile));
    // What is pending, and what the next run of which program does with it.
    for (const std::string& line : PendingDrawing(config)) lines.push_back(line);
    for (int player : SaleJournalPlayers(config)) {
      const std::string pending = PendingSale(config, player);
      if (!pending.empty()) lines.push_back(pending);
    }
    for (const std::string& name : LeftoverNames(config)) {
      lines.push_back(name + ": left by a program that died while writing it; the next visit, "
                      "VPHNPC or VPHDRAW removes it once it is a minute old");
    }
  } catch (const RunError& error) {
    lines.push_back(std::string("the doubts cannot be read: ") + error.what());
  }
  return lines;
}

int ClearOutstanding(const std::string& dir, const std::string& what, std::string& said) {
  const std::string upper = UpperCase(what);
  const bool number = AllDigits(what);
  const bool sale = upper.rfind("SALE.", 0) == 0 && what.size() > 5 && AllDigits(what.substr(5));
  if (!number && !sale && upper != kDrawJournalFile) {
    said = "VPHCHECK: --clear " + what + ": name a doubt by its number, or an unreadable journal "
           "(SALE.n, VPHDRAW.JNL), as VPHCHECK lists them";
    return 2;
  }
  Config config;
  if (!ReadInstallConfig(dir, config)) {
    said = "VPHCHECK: " + dir + kConfigFile + " cannot be read";
    return 1;
  }
  if (number) {
    if (what.size() < 10 && ClearDoubt(EnvOf(config), config.data_dir, std::stoi(what))) {
      said = "Doubt " + what + " is cleared.";
      return 0;
    }
    said = "VPHCHECK: there is no outstanding doubt " + what;
    return 1;
  }
  std::string words;
  if (upper == kDrawJournalFile) {
    words = UnreadableDrawJournal(config);
    try {
      if (words.empty() && ClearOwedNews(config, said)) return 0;
    } catch (const RunError& error) {
      said = std::string("VPHCHECK: ") + error.what();
      return 1;
    }
  } else if (what.size() <= 10) {  // the journal names SaleJournalPlayers takes
    words = UnreadableSaleJournal(config, std::stoi(what.substr(5)));
  }
  if (words.empty()) {
    said = "VPHCHECK: " + what + " is not a journal left unread (it is not there, is in use, or "
           "the next visit or drawing finishes it); nothing is removed";
    return 1;
  }
  try {
    DeleteFileDurably(config.data_dir + (upper == kDrawJournalFile ? std::string(kDrawJournalFile)
                                                            : SaleJournalName(std::stoi(what.substr(5)))));
  } catch (const RunError& error) {
    said = std::string("VPHCHECK: ") + error.what();
    return 1;
  }
  said = what + " is removed; it said: " + words;
  return 0;
}
