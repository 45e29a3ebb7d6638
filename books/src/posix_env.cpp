// The POSIX Env: file_io.h's operations over the real file system, and the
// few system calls the books make of their own (fstat, lstat, the question
// F_OFD_GETLK asks of a lock).  The only unit of
// the books that reaches the file system.
#include "books/env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "error.h"
#include "fatal.h"
#include "locked_file.h"

namespace {

FileStat StatOf(const struct stat& info) {
  FileStat stat;
  stat.regular = S_ISREG(info.st_mode);
  stat.size = info.st_size;
  // The change time moves with the inode as well as the contents, for example on a rename or a new
  // link; it is not the time of creation.
  stat.change_s = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  stat.change_ns = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  stat.modified_s = static_cast<std::int64_t>(info.st_mtime);
  // Falls to 0 when the last name of an open file is removed, which is how StillLinked in
  // locks.cpp notices that its lock file is gone.
  stat.links = static_cast<std::uint64_t>(info.st_nlink);
  return stat;
}

// Forwards the calls of Env to the file functions and holds no state of its own. Where a method
// has the name of the function it calls, the leading :: is needed, since the member would
// otherwise hide that function.
class Posix final : public Env {
 public:
  FileHandle Open(const std::string& path, OpenMode mode) override { return OpenFile(path, mode); }
  bool CreateNew(const std::string& path, FileHandle& file) override { return CreateNewFile(path, file); }
  std::string ReadAll(const FileHandle& file, std::size_t limit) override { return ::ReadAll(file, limit); }
  std::string ReadAt(const FileHandle& file, off_t at, std::size_t length) override {
    return ::ReadAt(file, at, length);
  }
  void WriteAt(const FileHandle& file, off_t at, const std::string& bytes) override { ::WriteAt(file, at, bytes); }
  void Append(const FileHandle& file, const std::string& bytes) override { AppendBytes(file, bytes); }
  void Rewrite(const FileHandle& file, const std::string& bytes, std::size_t span) override {
    // The write is passed as a callable, together with the new length and the span, so
    // RewriteInPlace decides when it runs.
    RewriteInPlace(file, 0, [&] { ::WriteAt(file, 0, bytes); }, static_cast<off_t>(bytes.size()), span);
  }
  void Truncate(const FileHandle& file, off_t length) override { TruncateTo(file, length); }
  FileStat Stat(const FileHandle& file) override {
    struct stat info {};
    // Asks by descriptor, so the answer concerns the open file even after its name was removed or
    // given to another file.
    if (fstat(file.fd(), &info) != 0) FailErrno(file.path());
    return StatOf(info);
  }
  bool OnNetwork(const FileHandle& file) override { return OnNetworkFilesystem(file); }

  void SyncFile(const FileHandle& file) override { ::SyncFile(file); }
  void SyncDirectory(const std::string& dir) override { ::SyncDirectory(dir); }

  PreparedFile Prepare(const std::string& path, const std::string& bytes) override {
    return PrepareNewFile(path, bytes);
  }
  void LinkPrepared(const PreparedFile& file) override { LinkPreparedFile(file); }
  void DiscardPrepared(const PreparedFile& file) override { DiscardPreparedFile(file); }
  bool DeleteIfThere(const std::string& path) override { return DeleteFileIfThere(path); }
  void DeleteDurably(const std::string& path) override { DeleteFileDurably(path); }
  void Rename(const std::string& from, const std::string& to) override { RenameFile(from, to); }
  void RenameDurably(const std::string& from, const std::string& to) override { RenameFileDurably(from, to); }
  std::vector<std::string> List(const std::string& dir) override { return DirectoryEntries(dir); }
  bool StatName(const std::string& path, FileStat& stat) override {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is reported as itself and not as a regular
    // file; RemoveLeftovers therefore passes over it. Any failure, not just a missing name, gives
    // false and leaves stat unchanged.
    if (lstat(path.c_str(), &info) != 0) return false;
    stat = StatOf(info);
    return true;
  }
  bool Identity(const std::string& path, FileIdentity& identity) override { return IdentityOf(path, identity); }
  bool StillNamed(const FileHandle& file) override { return ::StillNamed(file); }
  bool NameTaken(const std::string& path) override { return ::NameTaken(path); }
  std::string Resolve(const std::string& path) override { return ResolveName(path); }
  bool Exists(const std::string& name) override { return FEXIST(name) != 0; }

  void Lock(const FileHandle& file, off_t start, off_t length, bool exclusive) override {
    LockRange(file, start, length, exclusive);
  }
  void Unlock(const FileHandle& file, off_t start, off_t length) override { UnlockRange(file, start, length); }
  bool WaitForLock(const FileHandle& file, off_t start, off_t length, bool exclusive, int ms) override {
    return WaitForLockRange(file, start, length, exclusive, ms);
  }
  bool LockedByAnother(const FileHandle& file, off_t start, off_t length) override {
    // Zeroed first because the open file description commands require l_pid to be 0.
    flock request{};
    // Asking for a write lock makes shared locks count as conflicts too, which matters because a
    // sale holds its player's byte shared.
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = start;
    request.l_len = length;
    // The question takes no lock, and locks held through this same open file description do not
    // conflict with it. A failed question counts as not locked; SettleDeadJackpotChanges then goes
    // on to try claiming the journal.
    if (fcntl(file.fd(), F_OFD_GETLK, &request) != 0) return false;
    // The kernel sets the type to F_UNLCK when the lock could have been placed, and otherwise
    // describes a lock that stands in the way.
    return request.l_type != F_UNLCK;
  }
  FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) override {
    return ::OpenLockedWithin(path, mode, exclusive, ms);
  }
};

}  // namespace

// One object serves the whole process, built at the first call, so it is ready even for code that
// runs during static initialisation.
Env& PosixEnv() {
  static Posix env;
  return env;
}

// The Env set in the config takes precedence and is returned by reference, so it must outlive
// whatever uses it.
Env& EnvOf(const Config& config) { return config.env != nullptr ? *config.env : PosixEnv(); }

// Opened and closed for each record. A failure leaves as an exception; LogSale catches it so that
// a note which cannot be written does not stop a sale.
void AppendErrorLog(Env& env, const std::string& record) {
  FileHandle log = env.Open(kErrorLog, OpenMode::kAppend);
  env.Append(log, record);
  log.Close();
}

FileHandle OpenLocked(Env& env, const std::string& path, OpenMode mode, bool exclusive, off_t start,
                      off_t length) {
  FileHandle file = env.Open(path, mode);
  // Unlike LockRangeSoon, this does not go through WaitForLock. HoldDrawingLock relies on a lock
  // held elsewhere arriving as kPermissionDenied.
  env.Lock(file, start, length, exclusive);
  return file;
}

void LockRangeSoon(Env& env, const FileHandle& file, off_t start, off_t length, bool exclusive) {
  // Running out of time is reported as kPermissionDenied, the code callers already treat as a lock
  // held by another.
  if (!env.WaitForLock(file, start, length, exclusive, kLockWaitMs)) Fail(kPermissionDenied, file.path());
}

// Opens and locks in one step, waiting up to kLockWaitMs; the sales use it for the jackpot file,
// where another sale's short hold is to be waited out.
FileHandle OpenLockedSoon(Env& env, const std::string& path, OpenMode mode, bool exclusive) {
  return Step([&] { return env.OpenLockedWithin(path, mode, exclusive, kLockWaitMs); });
}
