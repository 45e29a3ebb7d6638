/*
 * A refused lock throws out of OpenLocked, whose handle closes the file on the way, so each retry
 * by StepSoon opens the path afresh.
 */
#include "locked_file.h"

#include <unistd.h>

void ShortLockPause() { usleep(10000); }

FileHandle OpenLocked(const std::string& path, OpenMode mode, bool exclusive, off_t start,
                      off_t length) {
  FileHandle file = OpenFile(path, mode);
  LockRange(file, start, length, exclusive);
  return file;
}

FileHandle OpenLockedSoon(const std::string& path, OpenMode mode, bool exclusive) {
  return StepSoon([&] { return OpenLocked(path, mode, exclusive); });
}
