#include "books/append_once.h"

#include <algorithm>

#include "books/env.h"
#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "text.h"

namespace {

struct Stamp {
  off_t size = 0;
  std::int64_t s = 0, ns = 0;
};

Stamp StampOf(Env& env, const FileHandle& file) {
  const FileStat stat = env.Stat(file);
  return {stat.size, stat.change_s, stat.change_ns};
}

// The bytes that stand before `at`: the last kAppendBefore of them.
std::string BytesBefore(Env& env, const FileHandle& file, off_t at) {
  const off_t from = std::max<off_t>(0, at - static_cast<off_t>(kAppendBefore));
  return env.ReadAt(file, from, static_cast<std::size_t>(at - from));
}

enum class Verdict { kDone, kAppend, kDoubt };

// The decision on a file the caller holds locked; `append_at` where the
// bytes go when they are to be appended.
Verdict Decide(Env& env, const FileHandle& file, const AppendPlan& plan, off_t& append_at) {
  const Stamp now = StampOf(env, file);
  append_at = plan.at;
  // What stands before the offset is what stood there (a plan of the
  // earlier form has no record of it).
  const bool before_kept = !plan.has_before || (now.size >= plan.at && BytesBefore(env, file, plan.at) == plan.before);
  // Provably as it was: the same bytes, and untouched since (a mail pass
  // that took the bytes out again would have moved the change time on).
  if (now.size == plan.at) {
    return before_kept && now.s == plan.stamp_s && now.ns == plan.stamp_ns ? Verdict::kAppend
                                                                           : Verdict::kDoubt;
  }
  if (now.size < plan.at) return Verdict::kDoubt;
  const std::string there = env.ReadAt(file, plan.at, plan.bytes.size());
  if (there == plan.bytes) return Verdict::kDone;
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(there.begin(), there.end(), plan.bytes.begin(), plan.bytes.end()).first - there.begin());
  // A beginning of the bytes at the very end: a write cut short.
  if (same == there.size() && plan.at + static_cast<off_t>(same) == now.size && before_kept) {
    return Verdict::kAppend;
  }
  if (plan.decisive > 0 && same >= plan.decisive) return Verdict::kDone;
  return Verdict::kDoubt;
}

// Writes the bytes at `at`; a failure takes back whatever was written, so
// that they are certainly not there, or is AppendInDoubt when that cannot
// be done.  Returns the words of a failed flush once every byte is in.
std::string WriteBack(Env& env, const FileHandle& file, off_t at, const std::string& bytes, bool& touched) {
  touched = false;
  try {
    env.WriteAt(file, at, bytes);
  } catch (const RunError& error) {
    try {
      if (env.Stat(file).size != at) {
        touched = true;
        env.Truncate(file, at);
      }
    } catch (const RunError& cut) {
      throw AppendInDoubt(error.code, error.where + "; the part written could not be taken back: " +
                                          cut.what());
    }
    throw;
  }
  // Once every byte is in, the append stands: the host game reads them from
  // now on.  A flush the system cannot confirm is not taken back, since the
  // bytes may be read already, nor tried again: it is said to the caller.
  try {
    env.SyncFile(file);
  } catch (const FlushFailed& error) {
    return error.what();
  }
  return "";
}

}  // namespace

std::vector<std::string> AppendPlanFields(const AppendPlan& plan) {
  // The bytes of before go in the same field as the bytes, ahead of a ".":
  // a plan of the earlier form has no "." there.
  const std::string hex = plan.has_before ? HexText(plan.before) + "." + HexText(plan.bytes)
                                          : HexText(plan.bytes);
  return {TrimmedNumberText(plan.at),      TrimmedNumberText(static_cast<std::int64_t>(plan.decisive)),
          TrimmedNumberText(plan.stamp_s), TrimmedNumberText(plan.stamp_ns),
          hex,                             plan.path};
}

bool ParseAppendPlan(const JournalEntry& entry, std::size_t first, AppendPlan& plan) {
  std::int64_t at = 0, decisive = 0;
  if (!JournalNumber(entry, first, 0, INT64_C(1) << 50, at) ||
      !JournalNumber(entry, first + 1, 0, 1 << 20, decisive) ||
      !JournalNumber(entry, first + 2, INT64_MIN / 2, INT64_MAX / 2, plan.stamp_s) ||
      !JournalNumber(entry, first + 3, 0, 999999999, plan.stamp_ns) ||
      entry.fields.size() != first + 6 || entry.fields[first + 5].empty()) {
    return false;
  }
  const std::string& hex = entry.fields[first + 4];
  const std::string::size_type dot = hex.find('.');
  plan.has_before = dot != std::string::npos;
  plan.before.clear();
  if (plan.has_before ? !FromHexText(hex.substr(0, dot), plan.before) ||
                            !FromHexText(hex.substr(dot + 1), plan.bytes) ||
                            plan.before.size() > kAppendBefore ||
                            plan.before.size() > static_cast<std::size_t>(at) ||
                            (plan.before.size() < kAppendBefore &&
                             plan.before.size() != static_cast<std::size_t>(at))
                      : !FromHexText(hex, plan.bytes)) {
    return false;
  }
  if (static_cast<std::size_t>(decisive) > plan.bytes.size()) return false;
  plan.at = static_cast<off_t>(at);
  plan.decisive = static_cast<std::size_t>(decisive);
  plan.path = entry.fields[first + 5];
  return true;
}

std::string AppendOnce(Env& env, const std::string& path, const std::string& bytes, std::size_t decisive,
                       const std::function<void(const AppendPlan&)>& record) {
  FileHandle file = OpenLockedSoon(env, path, OpenMode::kBytesShared, true);
  // A file made now (or found empty) has its name on the disk before the
  // plan is recorded: a plan never names a file a power cut could take back,
  // so a file missing later is the host game's doing.
  if (env.Stat(file).size == 0) env.SyncDirectory(DirectoryOf(env.Resolve(path)));
  const Stamp stamp = StampOf(env, file);
  AppendPlan plan;
  plan.path = path;
  plan.at = stamp.size;
  plan.bytes = bytes;
  plan.decisive = decisive;
  plan.stamp_s = stamp.s;
  plan.stamp_ns = stamp.ns;
  plan.has_before = true;
  plan.before = BytesBefore(env, file, plan.at);
  record(plan);
  bool touched = false;
  std::string unflushed;
  try {
    unflushed = WriteBack(env, file, plan.at, bytes, touched);
  } catch (const AppendInDoubt&) {
    throw;
  } catch (const RunError&) {
    if (touched) {
      // Cut back: the plan recorded afresh with the new change time, so
      // that a recovery still knows the bytes are not there.
      try {
        const Stamp back = StampOf(env, file);
        plan.stamp_s = back.s;
        plan.stamp_ns = back.ns;
        record(plan);
      } catch (const RunError&) {
      }
    }
    throw;
  }
  env.Unlock(file, 0, 0);
  file.Close();
  return unflushed;
}

AppendFound FinishAppend(Env& env, const AppendPlan& plan, std::string& unflushed) {
  unflushed.clear();
  FileHandle file;
  try {
    // Not created: a file removed since the plan was made is a doubt.
    file = StepSoon([&] { return OpenLocked(env, plan.path, OpenMode::kUpdate, true); });
  } catch (const RunError& error) {
    if (error.code == kFileNotFound) return AppendFound::kDoubt;
    throw;
  }
  off_t at = 0;
  const Verdict verdict = Decide(env, file, plan, at);
  bool touched = false;
  if (verdict == Verdict::kAppend) unflushed = WriteBack(env, file, at, plan.bytes, touched);
  if (verdict == Verdict::kDone) {
    // Found in place, but perhaps not yet on the disk (its writer died
    // before its flush): flushed before the caller notes it done.
    try {
      env.SyncFile(file);
    } catch (const FlushFailed& error) {
      unflushed = error.what();
    }
  }
  env.Unlock(file, 0, 0);
  file.Close();
  if (verdict == Verdict::kDoubt) return AppendFound::kDoubt;
  return verdict == Verdict::kAppend ? AppendFound::kAppendedNow : AppendFound::kDone;
}
