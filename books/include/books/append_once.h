// Appends that are done exactly once, also across a kill or a power cut: the
// sale's charge, the drawing's deposit and every news line.  Before the bytes
// go in, the caller's journal records the plan: the file, the offset, the
// bytes, the bytes that stood right before that offset (up to kAppendBefore
// of them) and the file's change time, flushed.  A recovery then decides
// from the file:
//   done      the bytes stand at that offset (the file may have grown since),
//             or their decisive part does (a charge line whole, then others'
//             messages);
//   not done  what stands before the offset is what stood there, and the file
//             ends at the offset untouched since (the same change time: a
//             mail pass that took the bytes out again would have moved it),
//             or ends in a beginning of the bytes (a write cut short): the
//             append is made now, over that beginning;
//   doubtful  anything else: the host game cut or rewrote the file since (its
//             mail pass), and nobody can tell.  Equal stamps over different
//             bytes (a coarse-stamped filesystem) are a doubt too.
// A plan of the earlier form has no bytes of before, and is decided from
// size and change time alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "books/journal_file.h"
#include "error.h"

struct AppendPlan {
  std::string path;
  off_t at = 0;               // the file's length when the plan was made
  std::string bytes;
  std::size_t decisive = 0;   // the first bytes that decide "done" by themselves
  std::int64_t stamp_s = 0;   // the file's change time when the plan was made
  std::int64_t stamp_ns = 0;
  bool has_before = false;    // false: a plan of the earlier form
  std::string before;         // the bytes up to `at` (its last kAppendBefore)
};

constexpr std::size_t kAppendBefore = 256;

// Thrown when an append failed part-way and its bytes could not be cut back:
// whether they stand is for a recovery to decide from the recorded plan.
struct AppendInDoubt : RunError {
  using RunError::RunError;
};

enum class AppendFound { kDone, kAppendedNow, kDoubt };

// The plan as journal fields (the path last, as the rest of the line) and back.
std::vector<std::string> AppendPlanFields(const AppendPlan& plan);
bool ParseAppendPlan(const JournalEntry& entry, std::size_t first, AppendPlan& plan);

// Appends `bytes` to `path` (created when missing) under its exclusive lock,
// the lock waited out; `record` journals the plan first (a file it created
// has its name flushed before that).  The file is flushed to the disk before
// it returns.  A failure puts the file back as it was and is thrown: the bytes
// are then certainly not in it (when cutting them back moved the change time
// on, `record` is called again with the plan's new stamp, which replaces the
// first); when they cannot be cut back it is AppendInDoubt.  Once every byte is in, the append stands (the host game
// may read it already): a flush that fails then is not thrown but returned,
// the words of the failure ("" when the bytes are on the disk).
std::string AppendOnce(Env& env, const std::string& path, const std::string& bytes, std::size_t decisive,
                       const std::function<void(const AppendPlan&)>& record);

// What became of a recorded plan; a plan not done is carried out now, and
// `unflushed` gets the words of a flush of it that failed ("" otherwise).
AppendFound FinishAppend(Env& env, const AppendPlan& plan, std::string& unflushed);
