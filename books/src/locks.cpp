#include "books/locks.h"

#include <pthread.h>

#include "books/env.h"
#include "fatal.h"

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

// The file still has a name (VPH.LCK was not removed since it was opened).
bool StillLinked(Env& env, const FileHandle& file) {
  try {
    return env.Stat(file).links > 0;
  } catch (const RunError&) {
    return false;
  }
}

// The lock file, opened when this process has none open for the path or
// the one it has was removed since.
const FileHandle& LockFile(Env& env, const std::string& path) {
  if (g_lock_file.path == path && g_lock_file.file.fd() >= 0 && StillLinked(env, g_lock_file.file)) {
    return g_lock_file.file;
  }
  static const bool watched = pthread_atfork(nullptr, nullptr, ForgetLockFileInChild) == 0;
  (void)watched;
  g_lock_file.path.clear();
  // A shared lock needs the file open for reading only: a VPH.LCK that a
  // drawing run as another user made (root, say) does not stop the sales.
  try {
    g_lock_file.file = env.Open(path, OpenMode::kBytes);
  } catch (const RunError& error) {
    if (error.code != kPathFileAccess) throw;
    g_lock_file.file = env.Open(path, OpenMode::kReadShared);
  }
  g_lock_file.path = path;
  return g_lock_file.file;
}

}  // namespace

SaleLockHold::~SaleLockHold() {
  // A lock file opened afresh since (the one held was removed) closed the
  // one this hold's locks were on, and they went with it.
  if (file_ == nullptr || file_->fd() != fd_) return;
  try {
    env_->Unlock(*file_, kSales, 1);
    if (player_ >= 0) env_->Unlock(*file_, kPlayers + player_, 1);
  } catch (const RunError&) {
    ForgetLockFileInChild();  // closed: no lock left
  }
}

SaleLockHold HoldSaleLock(Env& env, const std::string& data_dir, int player) {
  // Through the gate (shared, for a moment), then the sales' byte and the
  // player's.
  const FileHandle& file = LockFile(env, data_dir + kSaleLockFile);
  env.Lock(file, kGate, 1, false);
  try {
    env.Lock(file, kSales, 1, false);
  } catch (const RunError&) {
    env.Unlock(file, kGate, 1);  // the file stays open: nothing may stay locked
    throw;
  }
  env.Unlock(file, kGate, 1);
  if (player >= 0) {
    // Shared: two nodes selling to the same player both hold it.
    try {
      env.Lock(file, kPlayers + player, 1, false);
    } catch (const RunError&) {
      const SaleLockHold sales_only(env, file, -1);  // let go as the error leaves
      throw;
    }
  }
  return SaleLockHold(env, file, player);
}

bool SaleOfPlayerRunning(Env& env, const std::string& data_dir, int player) {
  if (g_lock_file.path != data_dir + kSaleLockFile || g_lock_file.file.fd() < 0) return false;
  return env.LockedByAnother(g_lock_file.file, kPlayers + player, 1);
}

bool HoldDrawingLock(Env& env, const std::string& data_dir, FileHandle& hold) {
  try {
    hold = OpenLocked(env, data_dir + kSaleLockFile, OpenMode::kBytes, true, kDrawing, 1);
  } catch (const RunError& error) {
    if (error.code == kPermissionDenied) return false;
    throw;
  }
  Step([&] { LockRangeSoon(env, hold, kGate, 1, true); });
  Step([&] { LockRangeSoon(env, hold, kSales, 1, true); });
  return true;
}

bool SalesHeldOff(Env& env, const std::string& data_dir, int ms) {
  FileHandle file;
  try {
    file = env.Open(data_dir + kSaleLockFile, OpenMode::kReadShared);
  } catch (const RunError&) {
    return false;  // no lock file: no drawing; the sale says what is wrong
  }
  try {
    env.Lock(file, kGate, 1, false);
    return false;
  } catch (const RunError& error) {
    if (error.code != kPermissionDenied) throw;
  }
  env.WaitForLock(file, kGate, 1, false, ms);
  return true;
}
