#include "history.h"

#include <algorithm>
#include <vector>

#include "books/draw_journal.h"
#include "books/drawing_record.h"
#include "books/jackpot.h"
#include "bulletin.h"
#include "draw_log.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "ledger.h"
#include "records.h"
#include "text.h"

namespace {

std::string SeeLog(const std::string& ended) {
  return g_draw.needs_sysop ? ended + ", see error.log" : ended;
}

// Why a roll-over came out as it did, worked out again from the jackpot
// before it under the configuration; a configuration changed since the
// drawing only says from what it was settled.
void ExplainRollOver(const JournalState& j, DrawingRecord& r) {
  const Config& config = g_draw.config;
  RollOverResult result;
  try {
    result = RollOver(config, j.settle_old);
  } catch (const RunError&) {
    result.text.clear();
  }
  if (Trim(result.text) != j.settle_new) {
    r.settlement = Trim(config.reset_value) == j.settle_new ? "reset" : "rolled over";
    r.why = "from " + j.settle_old;
    return;
  }
  const bool doubled = config.rollover_mode == "*";
  const std::string added = TrimLeft(config.reset_value);
  const double rolled = doubled ? TextValue(j.settle_old) * 2 : TextValue(j.settle_old) + TextValue(config.reset_value);
  const std::string how = doubled ? "doubled" : "raised by " + added;
  bool overflow = false, limit = false;
  for (const auto& message : result.messages) {
    overflow = overflow || message.second.find("2 billion") != std::string::npos;
    limit = limit || message.second.find("Limit") != std::string::npos;
  }
  r.settlement = overflow || limit ? "reset" : "rolled over";
  if (overflow) {
    r.why = how + ", it would pass 2147483647";
    if (limit) r.why += "; the reset value is at or above the limit of " + Trim(config.limit);
  } else if (limit) {
    r.why = how + " to " + TrimmedNumberText(static_cast<std::int64_t>(rolled)) +
            ", at or above the limit of " + Trim(config.limit);
  } else {
    r.why = how;
  }
}

// The names of player numbers 0 to 149 as the news gives them, read under
// one shared lock on all their records: one open instead of one per ticket.
// A record beyond the end, or never written, holds the built-in name.
std::vector<std::string> PlayerNames() {
  std::vector<std::string> names(kNpcNameTable.begin(), kNpcNameTable.end());
  const std::string path = DataFile(g_draw.config, kPlayerFile);
  Env& env = EnvOf(g_draw.config);
  if (!env.Exists(path)) return names;
  constexpr off_t kLength = static_cast<off_t>(kNpcCount) * kPlayerRecordLength;
  const std::string bytes = Step([&] {
    FileHandle file = env.Open(path, OpenMode::kReadShared);
    env.Lock(file, 0, kLength, false);
    std::string all = env.ReadAt(file, 0, static_cast<std::size_t>(kLength));
    env.Unlock(file, 0, kLength);
    file.Close();
    return all;
  });
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::string record = bytes.substr(std::min(bytes.size(), n * kPlayerRecordLength), kPlayerRecordLength);
    if (record.size() == static_cast<std::size_t>(kPlayerRecordLength) && record.find_first_not_of('\0') != std::string::npos) {
      names[n] = record.substr(0, kPlayerNameLength);
    }
  }
  return names;
}

// The winners' names and the players' and NPCs' share of the tickets, from
// PLAYER.VPH; a file that cannot be read leaves them unknown.
void NameTickets(const JournalState& j, DrawingRecord& r) {
  std::vector<std::string> names;
  try {
    names = PlayerNames();
  } catch (const RunError&) {
    return;  // players and NPCs stay -1, the names empty
  }
  int npcs = 0;
  for (const auto& entry : j.tickets) {
    if (entry.second.matches < 0) continue;
    const std::string name = Trim(names[static_cast<std::size_t>(entry.first)]);
    if (IsNpcName(entry.first, name)) ++npcs;
    for (RecordedWinner& w : r.winners) {
      if (w.player == entry.first) w.name = name;
    }
  }
  r.npcs = npcs;
  r.players = r.tickets - npcs;
}

DrawingRecord RecordOf(const JournalState& j, const std::string& ended) {
  DrawingRecord r;
  r.when = j.record.when;
  r.numbers = j.record.numbers;
  r.jackpot_before = j.record.drawn ? j.record.jackpot : j.settle ? j.settle_old : "";
  for (const auto& entry : j.tickets) {
    const JournalTicket& t = entry.second;
    if (t.matches < 0) continue;
    ++r.tickets;
    if (t.deposit && !t.unpaid) r.winners.push_back({entry.first, t.prize_class, t.amount, ""});
  }
  NameTickets(j, r);
  if (j.settled) {
    r.jackpot_after = j.settle_new;
    if (j.GrandPrizeScored()) {
      r.settlement = "reset";
      r.why = "a grand prize was won";
    } else {
      ExplainRollOver(j, r);
    }
  } else {
    try {
      r.jackpot_after = TrimmedNumberText(Step([] { return ReadJackpot(EnvOf(g_draw.config), DataFile(g_draw.config, kJackpotFile)); }));
    } catch (const RunError&) {
      r.jackpot_after = r.jackpot_before;
    }
    r.settlement = "not settled";
    r.why = "the drawing ended before its last ticket; the next drawing settles the jackpot";
  }
  r.ended = SeeLog(ended);
  return r;
}

JournalState JournalNow() {
  Env& env = EnvOf(g_draw.config);
  FileHandle file = env.Open(DataFile(g_draw.config, kJournalFile), OpenMode::kReadShared);
  return ParseDrawJournal(env.ReadAll(file, kReadLimit));
}

void NoteRecordProblem(const RunError& error) {
  LogDrawProblem(error.code, "Record: " + DataFile(g_draw.config, kDrawingRecordFile) +
                                 "  the drawing's entry or its bulletin is not written: " + error.what());
  g_draw.needs_sysop = true;
}

// Appends the entry once, its plan in the journal first; then the bulletin.
void NoteRecordUnflushed(const std::string& why) {
  LogDrawProblem(kDeviceIOError, "Record: " + DataFile(g_draw.config, kDrawingRecordFile) +
                                     "  the drawing's entry is written, but the system could not "
                                     "confirm it on the disk (" + why + "); it is not written again");
  g_draw.needs_sysop = true;
}

void WriteRecord(const std::string& bytes) {
  const std::string unflushed =
      AppendOnce(EnvOf(g_draw.config), DataFile(g_draw.config, kDrawingRecordFile), bytes, 0, [](const AppendPlan& plan) {
        JournalNote(JournalLine(kRecordWord, AppendPlanFields(plan)), true);
      });
  if (!unflushed.empty()) NoteRecordUnflushed(unflushed);
  JournalNote(kRecordedWord);
}

// An entry planned by an earlier run: there already, appended now, or, when
// the file was cut or rewritten since (the sysop trimmed it), looked for by
// its bytes, which name the drawing's time and numbers, and appended again
// only when they are nowhere in it.
void FinishPlannedRecord(const AppendPlan& plan) {
  std::string unflushed;
  const AppendFound found = FinishAppend(EnvOf(g_draw.config), plan, unflushed);
  if (!unflushed.empty()) NoteRecordUnflushed(unflushed);
  if (found == AppendFound::kDoubt) {
    std::string now;
    if (NameTaken(plan.path)) {
      FileHandle file = OpenFile(plan.path, OpenMode::kReadShared);
      now = ReadAll(file);
    }
    if (now.find(plan.bytes) == std::string::npos) {
      WriteRecord(plan.bytes);
      return;
    }
  }
  JournalNote(kRecordedWord);
}

void WriteBulletinsOf(const std::string& entry) {
  const std::vector<DrawingRecord> records = ParseDrawingRecords(entry);
  if (!records.empty()) WriteBulletins(records.back());
}

}  // namespace

void NoteDrawing(const DrawnNumbers& drawn) {
  if (!JournalOpen()) return;
  const std::string when = RecordTimeNow();
  std::vector<std::string> fields = {when.substr(0, 10), when.substr(11)};
  fields.push_back(TrimmedNumberText(Step([] { return ReadJackpot(EnvOf(g_draw.config), DataFile(g_draw.config, kJackpotFile)); })));
  for (std::int16_t digit : drawn) fields.push_back(TrimmedNumberText(digit));
  JournalNote(JournalLine(kDrawnWord, fields));
}

void RecordDrawing(const std::string& ended) {
  if (!JournalOpen()) return;
  try {
    const JournalState j = JournalNow();
    if (!j.record.drawn && j.tickets.empty() && !j.settle) return;  // nothing was drawn
    const DrawingRecord record = RecordOf(j, ended);
    WriteRecord(DrawingRecordText(record));
    WriteBulletins(record);
  } catch (const RunError& error) {
    NoteRecordProblem(error);
  }
}

void RecordEarlierDrawing(const JournalState& past) {
  if (!past.started || past.record.recorded) return;
  try {
    if (past.record.planned) {
      FinishPlannedRecord(past.record.plan);
      WriteBulletinsOf(past.record.plan.bytes);
    } else if (!past.ended) {
      RecordDrawing("finished after being cut short, by the run of " + RecordTimeNow());
    }
  } catch (const RunError& error) {
    NoteRecordProblem(error);
  }
}
