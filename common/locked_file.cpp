#include "locked_file.h"

#include <unistd.h>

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

FileHandle OpenLockedSoon(const std::string& path, OpenMode mode, bool exclusive) {
  return Step([&] {
    FileHandle file = OpenFile(path, mode);
    LockRangeSoon(file, 0, 0, exclusive);
    return file;
  });
}
