// Opening a shared file under a lock: the one helper every program uses for
// GP.DAT, the mailboxes, the news, the journals and the sale/drawing lock.
#pragma once

#include <sys/types.h>

#include <string>

#include "error.h"
#include "fatal.h"
#include "file_io.h"

// Step for the add-on's short locks, held for one write: a conflict is tried
// again every 10 ms for a fifth of a second before Step's 2-second pause (or,
// without the fatal-error handler, error 70), so nodes selling at the same
// moment do not make each other wait seconds.
void ShortLockPause();
// The short tries, then `slow(step)` for a conflict that lasts.
template <class StepFn, class SlowFn>
auto StepSoonThen(StepFn&& step, SlowFn&& slow) -> decltype(step()) {
  for (int tries = 0; tries < 20; ++tries) {
    try {
      return step();
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied) throw;
    }
    ShortLockPause();
  }
  return slow(step);
}
template <class StepFn>
auto StepSoon(StepFn&& step) -> decltype(step()) {
  return StepSoonThen(step, [](auto& again) { return Step(again); });
}

// Opens `path` in `mode` and locks bytes [start, start + length) (length 0:
// the whole file), once: error 70 when another holds a conflicting lock.
FileHandle OpenLocked(const std::string& path, OpenMode mode, bool exclusive, off_t start = 0,
                      off_t length = 0);

// How long a lock another holds is waited for in the kernel, in the queue of
// its waiters, before it counts as held (error 70): as long as one pause of
// the fatal-error handler's retry, and longer than the queue of 150 nodes
// selling at the same moment takes to pass.
constexpr int kLockWaitMs = 2000;
// Locks bytes of an open file, a lock another holds waited for (above).
void LockRangeSoon(const FileHandle& file, off_t start, off_t length, bool exclusive);
// Opens and locks the whole file, a lock another holds waited for (above),
// then, while it is still held, by Step's 2-second retry.
FileHandle OpenLockedSoon(const std::string& path, OpenMode mode, bool exclusive);

// The file opened and locked whole within `ms` milliseconds, else error 70:
// the lock is on the file that bears the name when it is taken (one removed
// or replaced meanwhile is opened again).  On a network filesystem each try
// is a fresh open, so that the data read under the lock is the last
// holder's, not what this machine cached.
FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms);
