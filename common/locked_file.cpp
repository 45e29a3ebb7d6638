#include "locked_file.h"

#include <unistd.h>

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
  FileHandle file = OpenFile(path, mode);
  if (!OnNetworkFilesystem(file)) {
    if (!WaitForLockRange(file, 0, 0, exclusive, ms)) Fail(kPermissionDenied, file.path());
    return file;
  }
  // Another machine's write reaches this one's cache only at an open: what
  // is read under the lock must come from an open made when the lock was
  // free, so each try opens the file afresh (a description kept open
  // through the wait would read what this machine cached before it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    try {
      LockRange(file, 0, 0, exclusive);
      return file;
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied || std::chrono::steady_clock::now() >= deadline) throw;
    }
    file.Close();
    usleep(5000);
    file = OpenFile(path, mode);
  }
}

FileHandle OpenLockedSoon(const std::string& path, OpenMode mode, bool exclusive) {
  return Step([&] { return OpenLockedWithin(path, mode, exclusive, kLockWaitMs); });
}
