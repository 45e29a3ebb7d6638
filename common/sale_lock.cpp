#include "sale_lock.h"

#include "locked_file.h"

const char kSaleLockFile[] = "VPH.LCK";

namespace {

constexpr off_t kGate = 0;
constexpr off_t kSales = 1;
constexpr off_t kDrawing = 2;

}  // namespace

FileHandle HoldSaleLock(const std::string& data_dir) {
  // Through the gate (shared, for a moment), then the sales' byte.  A shared
  // lock needs the file open for reading only: a VPH.LCK that a drawing run
  // as another user made (root, say) does not stop the sales.
  const std::string path = data_dir + kSaleLockFile;
  FileHandle file;
  try {
    file = OpenLocked(path, OpenMode::kBytes, false, kGate, 1);
  } catch (const RunError& error) {
    if (error.code != kPathFileAccess) throw;
    file = OpenLocked(path, OpenMode::kReadShared, false, kGate, 1);
  }
  LockRange(file, kSales, 1, false);
  UnlockRange(file, kGate, 1);
  return file;
}

bool HoldDrawingLock(const std::string& data_dir, FileHandle& hold) {
  try {
    hold = OpenLocked(data_dir + kSaleLockFile, OpenMode::kBytes, true, kDrawing, 1);
  } catch (const RunError& error) {
    if (error.code == kPermissionDenied) return false;
    throw;
  }
  Step([&] { LockRangeSoon(hold, kGate, 1, true); });
  Step([&] { LockRangeSoon(hold, kSales, 1, true); });
  return true;
}

bool SalesHeldOff(const std::string& data_dir, int ms) {
  FileHandle file;
  try {
    file = OpenFile(data_dir + kSaleLockFile, OpenMode::kReadShared);
  } catch (const RunError&) {
    return false;  // no lock file: no drawing; the sale says what is wrong
  }
  try {
    LockRange(file, kGate, 1, false);
    return false;
  } catch (const RunError& error) {
    if (error.code != kPermissionDenied) throw;
  }
  WaitForLockRange(file, kGate, 1, false, ms);
  return true;
}
