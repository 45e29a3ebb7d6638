#include "books/doubts.h"

#include <algorithm>
#include <map>

#include "books/env.h"
#include "books/journal_file.h"
#include "clock.h"
#include "error.h"
#include "text.h"

const char kDoubtsFile[] = "DOUBTS.VPH";

namespace {

const JournalForm kForm{{"DOUBT", "CLEARED"}, {{"DOUBT", 3}}};

struct Record {
  JournalText text;
  std::map<int, Doubt> outstanding;
  int highest = 0;
  std::vector<int> unreadable;  // lines of the known words that say no doubt plainly
};

// The largest record of doubts read, with room for tens of thousands.
constexpr std::size_t kDoubtsBytes = 16u << 20;
// The most of a doubt's text recorded: it may quote what a file held.
constexpr std::size_t kDoubtTextBytes = 2048;

Record ReadRecord(Env& env, const FileHandle& file) {
  Record record;
  std::map<int, bool> recorded;
  // A line at a time: only the doubts still outstanding are kept.
  record.text = ReadJournal(env, file, kForm, kDoubtsBytes, [&](JournalEntry&& entry) {
    std::int64_t n = 0;
    const bool doubt = entry.word == "DOUBT";
    // A doubt line without its number, date, time and text, or with a number
    // recorded before, would hide a doubt: it is listed as unreadable.
    if (!JournalNumber(entry, 0, 1, 1000000000, n) || (doubt && entry.fields.size() != 4) ||
        (doubt && recorded[static_cast<int>(n)])) {
      record.unreadable.push_back(entry.line);
      return;
    }
    record.highest = std::max(record.highest, static_cast<int>(n));
    if (doubt) recorded[static_cast<int>(n)] = true;
    if (doubt) {
      record.outstanding[static_cast<int>(n)] = {static_cast<int>(n),
                                                 entry.fields[1] + " " + entry.fields[2],
                                                 entry.fields[3]};
    } else if (entry.word == "CLEARED") {
      record.outstanding.erase(static_cast<int>(n));
    }
  });
  return record;
}

std::string Now() { return DateText() + " " + TimeText(); }

}  // namespace

int RecordDoubt(Env& env, const std::string& data_dir, const std::string& text) {
  FileHandle file = OpenLockedSoon(env, data_dir + kDoubtsFile, OpenMode::kBytesShared, true);
  Record record = ReadRecord(env, file);
  std::string flat = CutQuote(text, kDoubtTextBytes);
  for (char& c : flat) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  const int number = record.highest + 1;
  off_t end = record.text.damaged ? env.Stat(file).size : record.text.end;
  const bool made = env.Stat(file).size == 0;
  WriteJournalLine(env, file, end, JournalLine("DOUBT", {TrimmedNumberText(number), Now(), flat}), true);
  // A record made now: its name on the disk too.
  if (made) env.SyncDirectory(DirectoryOf(env.Resolve(data_dir + kDoubtsFile)));
  env.Unlock(file, 0, 0);
  file.Close();
  return number;
}

std::vector<Doubt> OutstandingDoubts(Env& env, const std::string& data_dir) {
  std::vector<Doubt> doubts;
  const std::string path = data_dir + kDoubtsFile;
  if (!env.NameTaken(path)) return doubts;
  FileHandle file = OpenLockedSoon(env, path, OpenMode::kReadShared, false);
  const Record record = ReadRecord(env, file);
  for (const auto& entry : record.outstanding) doubts.push_back(entry.second);
  for (int line : record.unreadable) {
    doubts.push_back({0, "", path + " line " + std::to_string(line) +
                                 " is not a doubt this program can read: check it by hand"});
  }
  if (record.text.damaged) {
    doubts.push_back({0, "", path + " " + record.text.damage + ": the doubts after it cannot be read"});
  }
  return doubts;
}

bool ClearDoubt(Env& env, const std::string& data_dir, int number) {
  const std::string path = data_dir + kDoubtsFile;
  if (!env.NameTaken(path)) return false;
  FileHandle file = OpenLockedSoon(env, path, OpenMode::kUpdate, true);
  Record record = ReadRecord(env, file);
  if (record.outstanding.count(number) == 0) return false;
  off_t end = record.text.damaged ? env.Stat(file).size : record.text.end;
  WriteJournalLine(env, file, end, JournalLine("CLEARED", {TrimmedNumberText(number), Now()}), true);
  env.Unlock(file, 0, 0);
  file.Close();
  return true;
}
