#include "books/locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include "locked_file.h"

const char kSaleLockFile[] = "VPH.LCK";

namespace {

constexpr off_t kGate = 0;
constexpr off_t kSales = 1;
constexpr off_t kDrawing = 2;
// A running sale of player n also holds byte kPlayers + n; no drawing or
// gate lock covers these bytes.
constexpr off_t kPlayers = 1000;

// The lock file of the process's last hold, kept open.
struct OpenLockFile {
  std::string path;
  FileHandle file;
};
OpenLockFile g_lock_file;

extern "C" void ForgetLockFileInChild() {
  // The description is the parent's too: its locks would be the parent's.
  g_lock_file.file = FileHandle();
  g_lock_file.path.clear();
}

// The lock file, opened when this process has none open for the path or
// the one it has was removed since.
const FileHandle& LockFile(const std::string& path) {
  if (g_lock_file.path == path && g_lock_file.file.fd() >= 0) {
    struct stat info {};
    if (fstat(g_lock_file.file.fd(), &info) == 0 && info.st_nlink > 0) return g_lock_file.file;
  }
  static const bool watched = pthread_atfork(nullptr, nullptr, ForgetLockFileInChild) == 0;
  (void)watched;
  g_lock_file.path.clear();
  // A shared lock needs the file open for reading only: a VPH.LCK that a
  // drawing run as another user made (root, say) does not stop the sales.
  try {
    g_lock_file.file = OpenFile(path, OpenMode::kBytes);
  } catch (const RunError& error) {
    if (error.code != kPathFileAccess) throw;
    g_lock_file.file = OpenFile(path, OpenMode::kReadShared);
  }
  g_lock_file.path = path;
  return g_lock_file.file;
}

}  // namespace

SaleLockHold::~SaleLockHold() {
  if (fd_ < 0) return;
  flock request{};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = kSales;
  request.l_len = 1;
  if (fcntl(fd_, F_OFD_SETLK, &request) != 0) {
    ForgetLockFileInChild();  // closed: no lock left
    return;
  }
  if (player_ >= 0) {
    request.l_start = kPlayers + player_;
    if (fcntl(fd_, F_OFD_SETLK, &request) != 0) ForgetLockFileInChild();
  }
}

SaleLockHold HoldSaleLock(const std::string& data_dir, int player) {
  // Through the gate (shared, for a moment), then the sales' byte and the
  // player's.
  const FileHandle& file = LockFile(data_dir + kSaleLockFile);
  LockRange(file, kGate, 1, false);
  try {
    LockRange(file, kSales, 1, false);
  } catch (const RunError&) {
    UnlockRange(file, kGate, 1);  // the file stays open: nothing may stay locked
    throw;
  }
  UnlockRange(file, kGate, 1);
  if (player >= 0) {
    // Shared: two nodes selling to the same player both hold it.
    try {
      LockRange(file, kPlayers + player, 1, false);
    } catch (const RunError&) {
      const SaleLockHold sales_only(file.fd(), -1);  // let go as the error leaves
      throw;
    }
  }
  return SaleLockHold(file.fd(), player);
}

bool SaleOfPlayerRunning(const std::string& data_dir, int player) {
  if (g_lock_file.path != data_dir + kSaleLockFile || g_lock_file.file.fd() < 0) return false;
  flock request{};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = kPlayers + player;
  request.l_len = 1;
  if (fcntl(g_lock_file.file.fd(), F_OFD_GETLK, &request) != 0) return false;
  return request.l_type != F_UNLCK;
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
