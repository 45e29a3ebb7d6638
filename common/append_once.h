// Appends that are done exactly once, also across a kill or a power cut: the
// sale's charge, the drawing's deposit and every news line.  Before the bytes
// go in, the caller's journal records the plan: the file, the offset, the
// bytes and the file's stamp (its size, which is the offset, and its change
// time with nanoseconds), flushed.  A recovery then decides from the file:
//   done      the bytes stand at that offset (the file may have grown since),
//             or their decisive part does (a charge line whole, then others'
//             messages);
//   not done  the file is provably as it was (same size, same change time),
//             or holds a beginning of the bytes at its very end (a write cut
//             short): the append is made now, over that beginning;
//   doubtful  anything else: the host game cut or rewrote the file since (its
//             mail pass), and nobody can tell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "journal_file.h"

struct AppendPlan {
  std::string path;
  off_t at = 0;               // the file's length when the plan was made
  std::string bytes;
  std::size_t decisive = 0;   // the first bytes that decide "done" by themselves
  std::int64_t stamp_s = 0;   // the file's change time when the plan was made
  std::int64_t stamp_ns = 0;
};

enum class AppendFound { kDone, kAppendedNow, kDoubt };

// The plan as journal fields (the path last, as the rest of the line) and back.
std::vector<std::string> AppendPlanFields(const AppendPlan& plan);
bool ParseAppendPlan(const JournalEntry& entry, std::size_t first, AppendPlan& plan);

// Appends `bytes` to `path` (created when missing) under its exclusive lock,
// the lock waited out; `record` journals the plan first.  The file is flushed
// to the disk before it returns.  A failure puts the file back as it was and
// is thrown: the bytes are then certainly not in it (when cutting them back
// moved the file's change time on, `record` is called again with the plan's
// new stamp, which replaces the first).
void AppendOnce(const std::string& path, const std::string& bytes, std::size_t decisive,
                const std::function<void(const AppendPlan&)>& record);

// What became of a recorded plan; a plan not done is carried out now.
AppendFound FinishAppend(const AppendPlan& plan);
