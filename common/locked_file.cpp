#include "locked_file.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

void ShortLockPause() { usleep(10000); }

FileHandle OpenLocked(const std::string& path, OpenMode mode, bool exclusive, off_t start,
                      off_t length) {
  FileHandle file = OpenFile(path, mode);
  LockRange(file, start, length, exclusive);
  return file;
}

void LockRangeSoon(const FileHandle& file, off_t start, off_t length, bool exclusive) {
  if (!WaitForLockRange(file, start, length, exclusive, kLockWaitMs)) Fail(kPermissionDenied, file.path());
}

FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    FileHandle file = OpenFile(path, mode);
    bool locked = false;
    const bool network = OnNetworkFilesystem(file);
    if (network) {
      // Another machine's write reaches this one's cache only at an open:
      // what is read under the lock must come from an open made when the
      // lock was free, so each try opens the file afresh (a description
      // kept open through the wait would read what this machine cached
      // before it).
      try {
        LockRange(file, 0, 0, exclusive);
        locked = true;
      } catch (const RunError& error) {
        if (error.code != kPermissionDenied) throw;
      }
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      locked = WaitForLockRange(file, 0, 0, exclusive, static_cast<int>(std::max<long long>(left.count(), 0)));
    }
    // The lock must be on the file that bears the name: one removed or
    // replaced between the open and the lock (a mailbox the host game
    // emptied and deleted, say) is let go and the name opened again.
    if (locked && StillNamed(file)) return file;
    if (std::chrono::steady_clock::now() >= deadline) Fail(kPermissionDenied, file.path());
    file.Close();
    if (network && !locked) usleep(5000);
  }
}

FileHandle OpenLockedSoon(const std::string& path, OpenMode mode, bool exclusive) {
  return Step([&] { return OpenLockedWithin(path, mode, exclusive, kLockWaitMs); });
}
