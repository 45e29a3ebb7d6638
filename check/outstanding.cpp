#include "outstanding.h"

#include <unistd.h>

#include "doubts.h"
#include "error.h"
#include "file_io.h"
#include "journal.h"
#include "journal_file.h"
#include "locked_file.h"
#include "records.h"
#include "sale.h"
#include "sale_journal.h"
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

// The damage of a drawing journal nobody holds; empty when it is sound.
std::string UnreadableDrawJournal(const Config& config) {
  const std::string path = config.data_dir + kDrawJournalFile;
  if (!NameTaken(path)) return "";
  FileHandle file;
  try {
    file = OpenLocked(path, OpenMode::kUpdate, true);
  } catch (const RunError&) {
    return "";  // a drawing runs: its journal is its own
  }
  // Read as the drawing reads it: a line that does not fit the lines before
  // it stops the drawing as surely as one of a word it does not know.
  const std::string damage = ParseDrawJournal(ReadAll(file)).damage;
  if (damage.empty()) return "";
  return path + " " + damage + ": the drawing it records is left as found";
}

// The damage of a sale journal read without its lock ("" when sound or
// unreadable to this user).
std::string UnlockedJournalDamage(const Config& config, int player) {
  try {
    FileHandle file = OpenFile(SaleJournalPath(config, player), OpenMode::kReadShared);
    SaleJournal journal;
    off_t end = 0;
    const std::string damage = ReadSaleJournal(ReadAll(file), player, journal, end);
    if (damage.empty()) return "";
    return SaleJournalPath(config, player) + " " + damage +
           ": the sale is left as found; settle it by hand";
  } catch (const RunError&) {
    return "";
  }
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
    for (const Doubt& doubt : OutstandingDoubts(config.data_dir)) {
      if (doubt.number == 0) {
        lines.push_back(doubt.text);
        continue;
      }
      const std::string n = TrimmedNumberText(doubt.number);
      lines.push_back("Doubt " + n + " of " + doubt.when + ": " + doubt.text + ClearHint(n));
    }
    for (int player : SaleJournalPlayers(config)) {
      std::string words;
      try {
        words = UnreadableSaleJournal(config, player);
      } catch (const RunError&) {
        // Not this user's to lock (the installation check says so): read
        // as it stands.
        words = UnlockedJournalDamage(config, player);
      }
      if (!words.empty()) lines.push_back(words + ClearHint(SaleJournalName(player)));
    }
    const std::string draw = UnreadableDrawJournal(config);
    if (!draw.empty()) lines.push_back(draw + ClearHint(kDrawJournalFile));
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
    if (what.size() < 10 && ClearDoubt(config.data_dir, std::stoi(what))) {
      said = "Doubt " + what + " is cleared.";
      return 0;
    }
    said = "VPHCHECK: there is no outstanding doubt " + what;
    return 1;
  }
  std::string words;
  if (upper == kDrawJournalFile) {
    words = UnreadableDrawJournal(config);
  } else if (what.size() < 9) {
    words = UnreadableSaleJournal(config, std::stoi(what.substr(5)));
  }
  if (words.empty()) {
    said = "VPHCHECK: " + what + " is not a journal left unread (it is not there, is in use, or "
           "the next visit or drawing finishes it); nothing is removed";
    return 1;
  }
  try {
    DeleteFile(config.data_dir + (upper == kDrawJournalFile ? std::string(kDrawJournalFile)
                                                            : SaleJournalName(std::stoi(what.substr(5)))));
  } catch (const RunError& error) {
    said = std::string("VPHCHECK: ") + error.what();
    return 1;
  }
  said = what + " is removed; it said: " + words;
  return 0;
}
