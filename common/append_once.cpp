#include "append_once.h"

#include <sys/stat.h>

#include <algorithm>

#include "error.h"
#include "locked_file.h"
#include "text.h"

namespace {

struct Stamp {
  off_t size = 0;
  std::int64_t s = 0, ns = 0;
};

Stamp StampOf(const FileHandle& file) {
  struct stat info {};
  if (fstat(file.fd(), &info) != 0) FailErrno(file.path());
  return {info.st_size, static_cast<std::int64_t>(info.st_ctim.tv_sec),
          static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

enum class Verdict { kDone, kAppend, kDoubt };

// The decision on a file the caller holds locked; `append_at` where the
// bytes go when they are to be appended.
Verdict Decide(const FileHandle& file, const AppendPlan& plan, off_t& append_at) {
  const Stamp now = StampOf(file);
  append_at = plan.at;
  if (now.size == plan.at && now.s == plan.stamp_s && now.ns == plan.stamp_ns) return Verdict::kAppend;
  if (now.size <= plan.at) return Verdict::kDoubt;
  const std::string there = ReadAt(file, plan.at, plan.bytes.size());
  if (there == plan.bytes) return Verdict::kDone;
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(there.begin(), there.end(), plan.bytes.begin(), plan.bytes.end()).first - there.begin());
  // A beginning of the bytes at the very end: a write cut short.
  if (same == there.size() && plan.at + static_cast<off_t>(same) == now.size) return Verdict::kAppend;
  if (plan.decisive > 0 && same >= plan.decisive) return Verdict::kDone;
  return Verdict::kDoubt;
}

// Writes the bytes at `at`; a failure takes back whatever was written, so
// that they are certainly not there, and says whether the file was touched
// (its change time then moved on).
void WriteBack(const FileHandle& file, off_t at, const std::string& bytes, bool& touched) {
  touched = false;
  try {
    WriteAt(file, at, bytes);
  } catch (const RunError&) {
    try {
      if (FileLength(file) != at) {
        touched = true;
        TruncateTo(file, at);
      }
    } catch (const RunError&) {
    }
    throw;
  }
  // Once every byte is in, the append stands: the host game reads them from
  // now on.  A flush the system cannot confirm is not taken back, since the
  // bytes may be read already.
  try {
    SyncFile(file);
  } catch (const RunError&) {
  }
}

}  // namespace

std::vector<std::string> AppendPlanFields(const AppendPlan& plan) {
  return {TrimmedNumberText(plan.at),      TrimmedNumberText(static_cast<std::int64_t>(plan.decisive)),
          TrimmedNumberText(plan.stamp_s), TrimmedNumberText(plan.stamp_ns),
          HexText(plan.bytes),             plan.path};
}

bool ParseAppendPlan(const JournalEntry& entry, std::size_t first, AppendPlan& plan) {
  std::int64_t at = 0, decisive = 0;
  if (!JournalNumber(entry, first, 0, INT64_C(1) << 50, at) ||
      !JournalNumber(entry, first + 1, 0, 1 << 20, decisive) ||
      !JournalNumber(entry, first + 2, INT64_MIN / 2, INT64_MAX / 2, plan.stamp_s) ||
      !JournalNumber(entry, first + 3, 0, 999999999, plan.stamp_ns) ||
      entry.fields.size() != first + 6 || !FromHexText(entry.fields[first + 4], plan.bytes) ||
      entry.fields[first + 5].empty() || static_cast<std::size_t>(decisive) > plan.bytes.size()) {
    return false;
  }
  plan.at = static_cast<off_t>(at);
  plan.decisive = static_cast<std::size_t>(decisive);
  plan.path = entry.fields[first + 5];
  return true;
}

void AppendOnce(const std::string& path, const std::string& bytes, std::size_t decisive,
                const std::function<void(const AppendPlan&)>& record) {
  FileHandle file = OpenLockedSoon(path, OpenMode::kBytesShared, true);
  const Stamp stamp = StampOf(file);
  AppendPlan plan;
  plan.path = path;
  plan.at = stamp.size;
  plan.bytes = bytes;
  plan.decisive = decisive;
  plan.stamp_s = stamp.s;
  plan.stamp_ns = stamp.ns;
  record(plan);
  bool touched = false;
  try {
    WriteBack(file, plan.at, bytes, touched);
  } catch (const RunError&) {
    if (touched) {
      // Cut back: the plan recorded afresh with the new change time, so
      // that a recovery still knows the bytes are not there.
      try {
        const Stamp back = StampOf(file);
        plan.stamp_s = back.s;
        plan.stamp_ns = back.ns;
        record(plan);
      } catch (const RunError&) {
      }
    }
    throw;
  }
  UnlockRange(file, 0, 0);
  file.Close();
}

AppendFound FinishAppend(const AppendPlan& plan) {
  FileHandle file;
  try {
    // Not created: a file removed since the plan was made is a doubt.
    file = StepSoon([&] { return OpenLocked(plan.path, OpenMode::kUpdate, true); });
  } catch (const RunError& error) {
    if (error.code == kFileNotFound) return AppendFound::kDoubt;
    throw;
  }
  off_t at = 0;
  const Verdict verdict = Decide(file, plan, at);
  bool touched = false;
  if (verdict == Verdict::kAppend) WriteBack(file, at, plan.bytes, touched);
  UnlockRange(file, 0, 0);
  file.Close();
  if (verdict == Verdict::kDoubt) return AppendFound::kDoubt;
  return verdict == Verdict::kAppend ? AppendFound::kAppendedNow : AppendFound::kDone;
}
