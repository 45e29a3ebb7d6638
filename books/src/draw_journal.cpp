/*
 * Turns the bytes of a drawing's journal into a JournalState and keeps the open journal for the
 * process that writes it. Reading goes line by line, and a line that does not fit the state built
 * so far refuses the whole journal. Writing goes through the shared handle, Env and end offset:
 * OpenJournal sets up the first two and hands back the past state, StartJournal empties the file
 * for a new drawing, JournalNote adds lines to it, and CloseJournal ends the use.
 */
#include "books/draw_journal.h"

#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "text.h"

namespace {

FileHandle g_journal;  // open from OpenJournal to CloseJournal
Env* g_env = nullptr;  // ... through the Env it was opened with
// 0 also means not looked up yet: JournalNote then finds the end by reading the journal.
off_t g_end = 0;       // where the next line goes

const char kVersion[] = "2";

bool IsRecordWord(const std::string& word) {
  return word == kDrawnWord || word == kRecordWord || word == kRecordedWord;
}

// The assignments inside the conditions are meant: a flag is set only once the checks before it
// have passed, and its value is the result.
bool ApplyRecordEntry(const JournalEntry& e, RecordJournal& record) {
  const std::size_t n = e.fields.size();
  if (e.word == kRecordedWord) return n == 0 && record.planned && (record.recorded = true);
  if (e.word == kRecordWord) return ParseAppendPlan(e, 0, record.plan) && (record.planned = true);
  std::int64_t value = 0;
  // A drawn line has nine fields: date, time, jackpot and six numbers, so fields 3 to 8 reading 4
  // 0 7 1 1 9 become "4 0 7 1 1 9".
  if (n != 9 || e.fields[0].size() != 10 || e.fields[1].size() != 8 ||
      !JournalNumber(e, 2, 0, 2147483647, value)) {
    return false;
  }
  record.when = e.fields[0] + " " + e.fields[1];
  record.jackpot = e.fields[2];
  record.numbers.clear();
  for (std::size_t i = 3; i < 9; ++i) {
    if (!JournalNumber(e, i, 0, 9, value)) return false;
    record.numbers += (i == 3 ? "" : " ") + e.fields[i];
  }
  return (record.drawn = true);
}

// The bounds passed must fit an int, since the value is narrowed; `out` is left alone on failure.
bool Number(const JournalEntry& e, std::size_t i, std::int64_t low, std::int64_t high, int& out) {
  std::int64_t value = 0;
  if (!JournalNumber(e, i, low, high, value)) return false;
  out = static_cast<int>(value);
  return true;
}

// One line into the state; false when it does not fit.
bool Apply(const JournalEntry& e, JournalState& state) {
  const std::string& w = e.word;
  const std::size_t n = e.fields.size();
  if (w == "DRAW") return e.line == 1 && n == 1 && e.fields[0] == kVersion && (state.started = true);
  if (!state.started) return false;
  if (w == "END") return n == 0 && (state.ended = true);
  if (w == "SCANNED") return n == 0 && (state.scanned = true);
  if (w == "SETTLE") {
    int value = 0;
    if (n != 2 || !Number(e, 0, 0, 2147483647, value) || !Number(e, 1, 0, 2147483647, value)) return false;
    state.settle = true;
    state.settle_old = e.fields[0];
    state.settle_new = e.fields[1];
    return true;
  }
  if (w == "SETTLED") return n == 0 && state.settle && (state.settled = true);
  if (w == "JACKPOTNEWS") {
    int value = 0;
    return Number(e, 0, 0, 2147483647, value) && ParseAppendPlan(e, 1, state.news_plan) &&
           (state.news_planned = true);
  }
  if (w == "NEWS") return n == 0 && (state.news = true);
  // Clears the flag and still yields true, so a later JACKPOTNEWS can plan the news again.
  if (w == "NONEWS") return n == 0 && state.news_planned && !(state.news_planned = false);
  if (IsRecordWord(w)) return ApplyRecordEntry(e, state.record);
  int player = 0;
  if (!Number(e, 0, 0, 149, player)) return false;
  JournalTicket& t = state.tickets[player];
  if (w == "SCORED") return n == 2 && Number(e, 1, 0, 6, t.matches);
  if (w == "DEPOSIT") {
    std::int64_t amount = 0;
    if (!Number(e, 1, 3, 6, t.prize_class) || !JournalNumber(e, 2, 0, 2147483647, amount) ||
        !ParseAppendPlan(e, 3, t.deposit_plan)) {
      return false;
    }
    t.amount = e.fields[2];
    t.deposit = true;
    // A new plan cancels an earlier UNPAID. Repeated DEPOSIT lines are accepted, as AppendOnce
    // records its plan again after cutting back a failed write.
    t.unpaid = false;
    return true;
  }
  if (w == "UNPAID") return n == 1 && t.deposit && (t.unpaid = true);
  if (w == "PAID") return n == 1 && t.deposit && (t.paid = true);
  if (w == "WINNEWS") {
    return Number(e, 1, 3, 6, t.prize_class) && ParseAppendPlan(e, 2, t.news_plan) && (t.news = true);
  }
  if (w == "ANNOUNCED") return n == 1 && (t.announced = true);
  if (w == "UNANNOUNCED") return n == 1 && t.news && !(t.news = false);
  return false;
}

}  // namespace

const char kDrawJournalFile[] = "VPHDRAW.JNL";

// Each index is the plan's first field in Apply plus five, and must move with it: DEPOSIT's plan
// starts at field 3, so its path is field 8.
const JournalForm& DrawJournalForm() {
  // DEPOSIT n class amount plan, WINNEWS n class plan, JACKPOTNEWS value
  // plan, RECORD plan: the plan's path (its sixth field) is the rest of the line.
  static const JournalForm form{
      {"DRAW", "SCORED", "DEPOSIT", "PAID", "UNPAID", "WINNEWS", "ANNOUNCED", "SCANNED", "SETTLE",
       "SETTLED", "JACKPOTNEWS", "NEWS", "UNANNOUNCED", "NONEWS", "END", "DRAWN", "RECORD",
       "RECORDED"},
      {{"DEPOSIT", 8}, {"WINNEWS", 7}, {"JACKPOTNEWS", 6}, {"RECORD", 5}}};
  return form;
}

std::string DrawJournalDamage(const std::string& bytes) {
  const JournalText text = ParseJournal(bytes, DrawJournalForm());
  if (!text.damaged) return "";
  // The earlier form began with a bare DRAW.
  const bool earlier = bytes.rfind("DRAW\r\n", 0) == 0;
  // Both line ends are part of the search, so an END cut short does not count.
  if (earlier && bytes.find("\r\nEND\r\n") != std::string::npos) return "";
  return earlier ? "is a journal of an earlier VPHDRAW that was cut short, which this version "
                   "does not finish"
                 : text.damage;
}

bool JournalState::GrandPrizeScored() const {
  for (const auto& entry : tickets) {
    if (entry.second.matches == 6) return true;
  }
  return false;
}

std::string ClaimedTicketName(int player) { return ".DRAWING." + TrimmedNumberText(player); }

JournalState ParseDrawJournal(const std::string& bytes) {
  JournalState state;
  const JournalText text = ParseJournal(bytes, DrawJournalForm());
  if (text.damaged) {
    // This may be "", for a finished journal of the earlier form; the state then shows neither a
    // start nor damage.
    state.damage = DrawJournalDamage(bytes);
    return state;
  }
  for (const JournalEntry& entry : text.entries) {
    if (!Apply(entry, state)) {
      // Drops what the earlier lines set, so no caller acts on half a journal.
      state = JournalState{};
      state.damage = "line " + TrimmedNumberText(entry.line) + " (" + entry.word +
                     ") does not fit the lines before it";
      return state;
    }
  }
  return state;
}

// True means only that the journal is held: it may still be unreadable, which `past.damage` tells.
// `env` must outlive the use of the journal, as its address is kept.
bool OpenJournal(Env& env, const std::string& path, JournalState& past) {
  FileHandle file;
  // A sale looks into the journal for a moment now and then: a fifth of a
  // second of tries before another holder counts as a drawing.
  for (int tries = 0;; ++tries) {
    try {
      file = OpenLocked(env, path, OpenMode::kBytes, true);
      break;
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied) throw;
      // Reached after 21 attempts with 20 pauses between them.
      if (tries == 20) return false;
    }
    ShortLockPause();
  }
  // A journal made now has its name on the disk before anything is noted in it.
  if (env.Stat(file).size == 0) env.SyncDirectory(DirectoryOf(env.Resolve(path)));
  past = ParseDrawJournal(env.ReadAll(file, kReadLimit));
  g_journal = std::move(file);
  g_env = &env;
  return true;
}

void StartJournal() {
  if (!JournalOpen()) return;
  g_env->Truncate(g_journal, 0);
  g_end = 0;
  JournalNote(JournalLine("DRAW", {kVersion}), true);
}

void JournalNote(const std::string& line, bool flush) {
  if (!JournalOpen()) return;
  if (g_end == 0) g_end = ReadJournal(*g_env, g_journal, DrawJournalForm(), kReadLimit).end;
  WriteJournalLine(*g_env, g_journal, g_end, line, flush);
}

bool JournalOpen() { return g_journal.fd() >= 0; }

void CloseJournal() {
  g_journal.Close();
  // Without this, the next journal opened would be written at the old one's offset.
  g_end = 0;
}
