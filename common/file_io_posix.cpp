// POSIX side of the file conventions: case-insensitive name lookup, open(2)
// for the BASIC open modes, open-file-description locks (F_OFD_SETLK, which
// conflict between any two opens, even within one process), and transfers
// that loop on short reads and writes and on EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "error.h"
#include "fault.h"
#include "file_io.h"

namespace {

// Fails the change the fault hook (tests) refuses, as the system would.
void CheckFault(FileChange change, const std::string& path) {
  if (int err = FaultBefore(change, path)) {
    errno = err;
    FailErrno(path);
  }
}

constexpr int kStaleTries = 3;
constexpr int kSecondNameTries = 10;  // of 5 ms each

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// An ordinary file itself: a symbolic link, even to one, is not.
bool IsOrdinaryFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A directory's entry names; `listed` false when it could not be read.
struct Listing {
  std::string dir;
  bool listed = false;
  std::vector<std::string> names;
};

// The listings of a step (OneListingPerStep).
int g_step_depth = 0;
std::vector<Listing> g_step_listings;

Listing ReadDirectory(const std::string& dir) {
  Listing listing;
  listing.dir = dir;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return listing;
  listing.listed = true;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") listing.names.push_back(name);
  }
  closedir(d);
  return listing;
}

// Every entry name of a directory ("" is the current directory), listed once
// a step while one is under way.
Listing ListDirectory(const std::string& dir) {
  if (g_step_depth == 0) return ReadDirectory(dir);
  for (const Listing& listing : g_step_listings) {
    if (listing.dir == dir) return listing;
  }
  g_step_listings.push_back(ReadDirectory(dir));
  return g_step_listings.back();
}

// The entry of a listing spelt like `name` but for letter case; the smallest
// such spelling when there are several, "" when there is none.
std::string FindCaseless(const Listing& listing, const std::string& name) {
  std::string best;
  for (const std::string& entry : listing.names) {
    if (strcasecmp(entry.c_str(), name.c_str()) == 0 && (best.empty() || entry < best)) best = entry;
  }
  return best;
}
std::string FindCaseless(const std::string& dir, const std::string& name) {
  return FindCaseless(ListDirectory(dir), name);
}

// What kind of entry other than an ordinary file stands under a name, as
// the sysop is told it.
const char* EntryKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not an ordinary file";
}

constexpr char kNotOpened[] = ", which no program of the add-on opens";

[[noreturn]] void FailEntry(const std::string& path, const std::string& why) {
  Fail(kPathFileAccess, path + ": " + why + kNotOpened);
}

bool HasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// DOS wildcard match without regard to case; "*.*" matches every name.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
  // "NAME.*" also matches NAME without an extension, as on DOS.
  if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    std::string stem = pattern.substr(0, pattern.size() - 2);
    return name.find('.') == std::string::npos &&
           fnmatch(stem.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
  }
  return false;
}

flock LockRequest(short type, off_t start, off_t length) {
  flock request{};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;
  request.l_pid = 0;
  return request;
}

extern "C" void LockWaitTimedOut(int) {}  // only there to interrupt F_OFD_SETLKW

std::int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

timespec Span(std::int64_t ms) {
  return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

constexpr std::int64_t kNetworkLockRetryMs = 5;

// The process's one timer for lock waits: SIGALRM, handled without
// SA_RESTART, ends a blocked F_OFD_SETLKW with EINTR.  Made on the first wait.
timer_t LockWaitTimer() {
  static timer_t timer;
  static bool made = false;
  if (!made) {
    struct sigaction action = {};
    action.sa_handler = LockWaitTimedOut;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (sigaction(SIGALRM, &action, nullptr) != 0 || timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
      FailErrno("the lock wait's timer");
    }
    made = true;
  }
  return timer;
}

}  // namespace

OneListingPerStep::OneListingPerStep() { ++g_step_depth; }

OneListingPerStep::~OneListingPerStep() {
  if (--g_step_depth == 0) g_step_listings.clear();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandle::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) FailErrno(path_);
}

namespace {

// ResolveName of a path that is not there as spelt.
std::string ResolveMissingName(const std::string& path) {
  // Mostly only the last name is missing (a file not made yet): when its
  // directory is there as written, so is every directory above it, and only
  // the last name is looked for without regard to case.
  const std::string::size_type last = path.find_last_of('/');
  if (last != std::string::npos && last > 0 && last + 1 < path.size()) {
    const std::string dir = path.substr(0, last + 1);
    const std::string name = path.substr(last + 1);
    const Listing listing = name != "." && name != ".." ? ListDirectory(dir) : Listing{};
    if (listing.listed) {
      const std::string found = FindCaseless(listing, name);
      return found.empty() ? path : dir + found;
    }
  }
  std::string resolved;
  std::string::size_type pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    std::string::size_type slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (!part.empty() && part != "." && part != ".." && !Exists(resolved + part)) {
      std::string found = FindCaseless(resolved, part);
      if (found.empty()) return resolved + part + rest;  // nothing further can match
      part = found;
    }
    resolved += part;
    if (slash == std::string::npos) break;
    resolved += '/';
    pos = slash + 1;
  }
  return resolved;
}

}  // namespace

std::string ResolveName(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  return ResolveMissingName(path);
}

FileHandle OpenFile(const std::string& path, OpenMode mode, LinksFollowed links) {
  // No symbolic link is followed at the name, and nothing is waited for on
  // a named pipe or device planted there: such an entry is refused below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == LinksFollowed::kNo ? O_NOFOLLOW : 0);
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadShared: flags |= O_RDONLY; break;
    case OpenMode::kWrite:
    case OpenMode::kWriteShared: flags |= O_WRONLY | O_CREAT; break;  // emptied once checked
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::kRecordShared:
    case OpenMode::kBytesShared:
    case OpenMode::kBytes: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::kBytesReadOnly: flags |= O_RDONLY | O_CREAT; break;
    case OpenMode::kUpdate: flags |= O_RDWR; break;
  }
  CheckFault(FileChange::kOpen, path);
  // The name as spelt first, without creating it: mostly it is there, and
  // then the open is the only look at it.  Otherwise the name is looked up
  // without regard to case, and only then made.
  std::string name = path;
  bool resolved = false;
  int fd;
  // On NFS and GlusterFS a name another machine has just removed can give
  // ESTALE: looked up afresh a few times, then taken as gone.
  int stale = 0;
  for (;;) {
    fd = ::open(name.c_str(), resolved ? flags : flags & ~O_CREAT, 0666);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) break;
      continue;
    }
    if (errno == ENOENT && !resolved) {
      name = ResolveName(path);
      resolved = true;
      continue;
    }
    if (errno != ESTALE) break;
    if (++stale > kStaleTries) {
      errno = ENOENT;
      break;
    }
    name = ResolveName(path);
    resolved = true;
  }
  if (fd < 0 && errno == ELOOP) {
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) FailEntry(path, "a symbolic link");
  }
  if (fd < 0 && errno == ENXIO) FailEntry(path, "a named pipe or device");
  if (fd < 0) FailErrno(path);
  FileHandle file(fd, path);
  // A directory opens for reading only (for writing: EISDIR, error 75).
  struct stat info;
  if (fstat(fd, &info) != 0) FailErrno(path);
  if (S_ISDIR(info.st_mode)) Fail(kPathFileAccess, path);
  if (!S_ISREG(info.st_mode)) FailEntry(path, EntryKind(info.st_mode));
  const int access = flags & O_ACCMODE;
  // A second name of a file written here may be a file anywhere else on the
  // disk (a hard link planted by someone who may write in the directory).
  // Where a file system cannot move a new file under its name unless it is
  // taken, PublishNewFile links it and removes its hidden name a moment
  // later: such a second name is waited out for a twentieth of a second.
  for (int tries = 0; access != O_RDONLY && info.st_nlink != 1; ++tries) {
    if (tries == kSecondNameTries) {
      FailEntry(path, "a file of " + std::to_string(info.st_nlink) + " names (a hard link)");
    }
    usleep(5000);
    if (fstat(fd, &info) != 0) FailErrno(path);
  }
  if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0) FailErrno(path);
  if ((mode == OpenMode::kWrite || mode == OpenMode::kWriteShared) && info.st_size > 0) TruncateTo(file, 0);
  return file;
}

void LockRange(const FileHandle& file, off_t start, off_t length, bool exclusive) {
  flock request = LockRequest(exclusive ? F_WRLCK : F_RDLCK, start, length);
  if (fcntl(file.fd(), F_OFD_SETLK, &request) == 0) return;
  if (errno == EAGAIN || errno == EACCES) Fail(kPermissionDenied, file.path());
  FailErrno(file.path());
}

bool WaitForLockRange(const FileHandle& file, off_t start, off_t length, bool exclusive, int ms) {
  flock request = LockRequest(exclusive ? F_WRLCK : F_RDLCK, start, length);
  if (fcntl(file.fd(), F_OFD_SETLK, &request) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) FailErrno(file.path());
  const std::int64_t deadline = MonotonicMs() + ms;
  if (OnNetworkFilesystem(file)) {
    // The wait does not rest on a network filesystem's client taking back
    // a blocked request that the timer's signal interrupts: the lock is
    // tried again every few milliseconds instead.
    for (;;) {
      const std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) return false;
      const timespec pause = Span(std::min<std::int64_t>(left, kNetworkLockRetryMs));
      nanosleep(&pause, nullptr);
      request = LockRequest(exclusive ? F_WRLCK : F_RDLCK, start, length);
      if (fcntl(file.fd(), F_OFD_SETLK, &request) == 0) return true;
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) FailErrno(file.path());
    }
  }
  const timer_t timer = LockWaitTimer();
  for (;;) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    // After the first expiry the timer comes again every 10 ms, so that an
    // expiry just before the call blocks cannot leave it blocked.
    itimerspec arm{Span(10), Span(left)};
    timer_settime(timer, 0, &arm, nullptr);
    request = LockRequest(exclusive ? F_WRLCK : F_RDLCK, start, length);
    const int result = fcntl(file.fd(), F_OFD_SETLKW, &request);
    const int err = errno;
    const itimerspec off{};
    timer_settime(timer, 0, &off, nullptr);
    if (result == 0) return true;
    if (err != EINTR) {
      errno = err;
      FailErrno(file.path());
    }
  }
}

void UnlockRange(const FileHandle& file, off_t start, off_t length) {
  flock request = LockRequest(F_UNLCK, start, length);
  if (fcntl(file.fd(), F_OFD_SETLK, &request) != 0) FailErrno(file.path());
}

std::string ReadAt(const FileHandle& file, off_t at, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = pread(file.fd(), &bytes[done], length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(file.path());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void FailTooLarge(const std::string& path, off_t size, std::size_t limit) {
  Fail(kOutOfMemory, path + " is " + std::to_string(size) + " bytes, more than such a file can hold (" +
                         std::to_string(limit) + "): not read");
}

std::string ReadAll(const FileHandle& file, std::size_t limit) {
  const off_t length = FileLength(file);
  if (length > static_cast<off_t>(limit)) FailTooLarge(file.path(), length, limit);
  std::string bytes;
  char buffer[16384];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(file.fd(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(file.path());
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
    // Grown since it was measured.
    if (bytes.size() > limit) FailTooLarge(file.path(), std::max(at, FileLength(file)), limit);
  }
}

void WriteAt(const FileHandle& file, off_t at, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    CheckFault(FileChange::kWrite, file.path());
    ssize_t n = pwrite(file.fd(), bytes.data() + done, bytes.size() - done,
                       at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(file.path());
    if (n == 0) Fail(kDiskFull, file.path());
    done += static_cast<std::size_t>(n);
  }
}

void AppendBytes(const FileHandle& file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    CheckFault(FileChange::kWrite, file.path());
    ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(file.path());
    if (n == 0) Fail(kDiskFull, file.path());
    done += static_cast<std::size_t>(n);
  }
}

off_t FileLength(const FileHandle& file) {
  struct stat info;
  if (fstat(file.fd(), &info) != 0) FailErrno(file.path());
  return info.st_size;
}

void TruncateTo(const FileHandle& file, off_t length) {
  CheckFault(FileChange::kTruncate, file.path());
  while (ftruncate(file.fd(), length) != 0) {
    if (errno != EINTR) FailErrno(file.path());
  }
}

namespace {

// The unlink of DeleteFile: 0, or the errno value it failed with (ENOENT
// when the name is gone, also once a stale handle is all that is left).
int Unlink(const std::string& path) {
  CheckFault(FileChange::kDelete, path);
  for (int stale = 0;; ++stale) {
    if (::unlink(ResolveName(path).c_str()) == 0) return 0;
    if (errno != ESTALE) return errno;
    if (stale == kStaleTries) return ENOENT;  // gone, as far as anybody can tell
  }
}

}  // namespace

void DeleteFile(const std::string& path) {
  if (const int err = Unlink(path)) {
    errno = err;
    FailErrno(path);
  }
}

bool DeleteFileIfThere(const std::string& path) {
  const int err = Unlink(path);
  if (err == ENOENT) return false;
  if (err != 0) {
    errno = err;
    FailErrno(path);
  }
  return true;
}

bool CreateNewFile(const std::string& path, FileHandle& file) {
  const std::string resolved = ResolveName(path);
  CheckFault(FileChange::kWrite, resolved);
  const int fd = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EEXIST) FailErrno(path);
    return false;
  }
  file = FileHandle(fd, resolved);
  return true;
}

namespace {

[[noreturn]] void FailFlush(const std::string& path) {
  const int err = errno;
  throw FlushFailed(ErrnoCode(err, path), path);
}

}  // namespace

void SyncFile(const FileHandle& file) {
  if (int err = FaultBefore(FileChange::kSync, file.path())) {
    errno = err;
    FailFlush(file.path());
  }
  // Once: a second fsync after a failed one proves nothing.
  if (fsync(file.fd()) != 0) FailFlush(file.path());
}

void RenameFile(const std::string& from, const std::string& to) {
  CheckFault(FileChange::kRename, from);
  for (int stale = 0;; ++stale) {
    if (::rename(ResolveName(from).c_str(), to.c_str()) == 0) return;
    if (errno != ESTALE) break;
    if (stale == kStaleTries) {
      errno = ENOENT;
      break;
    }
  }
  FailErrno(from);
}

bool NameTaken(const std::string& path) {
  if (path.empty()) return false;
  if (Exists(path)) return true;
  // Looked at once as spelt; another spelling only when the listing has one.
  const std::string resolved = ResolveMissingName(path);
  return resolved != path && Exists(resolved);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  const std::string listed = dir.empty() ? "." : dir;
  Listing listing = ReadDirectory(dir);
  std::vector<std::string> entries;
  entries.reserve(listing.names.size());
  const bool slash = listed.back() == '/';
  for (const std::string& name : listing.names) entries.push_back(listed + (slash ? "" : "/") + name);
  // The step's lookups of other spellings take this fresh listing in place
  // of one read before it (or of a second listing of their own).
  if (g_step_depth > 0) {
    auto kept = std::find_if(g_step_listings.begin(), g_step_listings.end(),
                             [&](const Listing& l) { return l.dir == dir; });
    if (kept == g_step_listings.end()) {
      g_step_listings.push_back(std::move(listing));
    } else {
      *kept = std::move(listing);
    }
  }
  return entries;
}

std::string OddEntry(const std::string& path) {
  struct stat info;
  if (lstat(ResolveName(path).c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  return path + ": " + EntryKind(info.st_mode) + kNotOpened;
}

void RewriteInPlace(const FileHandle& file, off_t from, const std::function<void()>& write,
                    off_t new_length, std::size_t span) {
  const off_t old_length = FileLength(file);
  const off_t behind = std::max<off_t>(old_length - from, 0);
  const off_t most = static_cast<off_t>(std::min<std::size_t>(span, static_cast<std::size_t>(std::numeric_limits<off_t>::max())));
  if (new_length >= 0 && behind > most) FailTooLarge(file.path(), old_length, span);
  const std::string old_tail = ReadAt(file, from, static_cast<std::size_t>(std::min(behind, most)));
  try {
    write();
    // Mostly the new bytes are as long as the old (a jackpot of as many
    // digits, a drop file with the same fields): no cut, which would cost
    // more than the write.
    if (new_length >= 0 && FileLength(file) != new_length) TruncateTo(file, new_length);
  } catch (const RunError&) {
    try {
      WriteAt(file, from, old_tail);
      TruncateTo(file, old_length);
    } catch (const RunError&) {
      // The old bytes fit where they stood; nothing more can be done here.
    }
    throw;
  }
}

PreparedFile PrepareNewFile(const std::string& path, const std::string& bytes) {
  PreparedFile prepared;
  prepared.path = ResolveName(path);
  const std::string dir = DirectoryOf(prepared.path);
  std::string temp = dir + "." + prepared.path.substr(dir.size()) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) FailErrno(path);
  prepared.hidden = temp;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FileHandle file(fd, temp);
  try {
    struct stat info {};
    if (fstat(fd, &info) != 0) FailErrno(temp);
    prepared.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    WriteAt(file, 0, bytes);
    SyncFile(file);
    file.Close();
  } catch (const RunError& error) {
    ::unlink(temp.c_str());
    // Said of the file being made, the name the sysop knows: the hidden
    // name it was written under is gone again.
    if (error.where == temp) {
      if (dynamic_cast<const FlushFailed*>(&error) != nullptr) throw FlushFailed(error.code, path);
      throw RunError(error.code, path);
    }
    throw;
  }
  return prepared;
}

void DiscardPreparedFile(const PreparedFile& file) { ::unlink(file.hidden.c_str()); }

void LinkPreparedFile(const PreparedFile& file) {
  try {
    CheckFault(FileChange::kLink, file.path);
    // Moved under the name unless it is taken, so the file never has a
    // second name that a writer would refuse; where the file system cannot
    // (some network file systems), linked and the hidden name removed.
    if (renameat2(AT_FDCWD, file.hidden.c_str(), AT_FDCWD, file.path.c_str(), RENAME_NOREPLACE) != 0) {
      if ((errno != EINVAL && errno != ENOSYS) || ::link(file.hidden.c_str(), file.path.c_str()) != 0) {
        // Taken: by what, when it is no file the programs would make.
        struct stat info;
        if (errno == EEXIST && lstat(file.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
          Fail(kFileAlreadyExists, file.path + ": " + EntryKind(info.st_mode) + kNotOpened);
        }
        FailErrno(file.path);
      }
      ::unlink(file.hidden.c_str());
    }
  } catch (const RunError&) {
    ::unlink(file.hidden.c_str());
    throw;
  }
  // The new name itself, on the disk before the caller reports success.  A
  // flush that fails leaves the name (others may use the file already): the
  // caller takes it back where it may, as a sale does with its own ticket.
  SyncDirectory(DirectoryOf(file.path));
}

void PublishNewFile(const std::string& path, const std::string& bytes) {
  LinkPreparedFile(PrepareNewFile(path, bytes));
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (lstat(ResolveName(path).c_str(), &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

void SyncDirectory(const std::string& dir) {
  const std::string name = dir.empty() ? "." : dir;
  if (int err = FaultBefore(FileChange::kSync, name)) {
    errno = err;
    FailFlush(name);
  }
  const int dir_fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) FailFlush(name);
  const int synced = fsync(dir_fd);
  const int err = errno;
  ::close(dir_fd);
  errno = err;
  if (synced != 0) FailFlush(name);
}

void DeleteFileDurably(const std::string& path) {
  const std::string dir = DirectoryOf(ResolveName(path));
  DeleteFile(path);
  SyncDirectory(dir);
}

void RenameFileDurably(const std::string& from, const std::string& to) {
  const std::string from_dir = DirectoryOf(ResolveName(from));
  RenameFile(from, to);
  SyncDirectory(DirectoryOf(to));
  // A rename across directories changes both.
  if (from_dir != DirectoryOf(to)) SyncDirectory(from_dir);
}

std::int16_t FEXIST(const std::string& name) {
  std::string pattern = name;
  if (pattern.empty()) return 0;
  if (pattern.back() == '/') pattern += "*.*";
  std::string dir = DirectoryOf(pattern);
  std::string base = pattern.substr(dir.size());
  dir = ResolveName(dir);
  if (base.empty() || base[0] == '.') return 0;

  if (!HasWildcards(base)) {
    if (IsOrdinaryFile(dir + base)) return 1;
    std::string found = FindCaseless(dir, base);
    return !found.empty() && IsOrdinaryFile(dir + found) ? 1 : 0;
  }
  int matches = 0;
  for (const std::string& entry : ListDirectory(dir).names) {
    if (entry[0] == '.' || !WildcardMatch(base, entry) || !IsOrdinaryFile(dir + entry)) continue;
    if (++matches > 1) return 0;
  }
  return matches == 1 ? 1 : 0;
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string DoorProgramDir() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  return DirectoryOf(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::string DirPrefix(std::string dir) {
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

std::string DirPath(const std::string& dir) {
  std::string path = DirPrefix(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool StillNamed(const FileHandle& file) {
  struct stat held {}, named {};
  if (fstat(file.fd(), &held) != 0) return false;
  // The name as the caller spelt it, else as it stands without regard to case.
  if (lstat(file.path().c_str(), &named) != 0 &&
      (errno != ENOENT || lstat(ResolveName(file.path()).c_str(), &named) != 0)) {
    return false;
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

NetworkFilesystem NetworkFilesystemOfMagic(unsigned long magic) {
  static const struct {
    unsigned long magic;
    NetworkFilesystem kind;
  } kMagics[] = {
      {0x6969UL, NetworkFilesystem::kNfs},
      {0xFF534D42UL, NetworkFilesystem::kSmb},  // CIFS
      {0xFE534D42UL, NetworkFilesystem::kSmb},  // SMB2
      {0x517BUL, NetworkFilesystem::kSmb},      // SMB
      {0x65735546UL, NetworkFilesystem::kFuse},  // GlusterFS among others
  };
  for (const auto& row : kMagics) {
    if (row.magic == magic) return row.kind;
  }
  return NetworkFilesystem::kNone;
}

bool OnNetworkFilesystem(const FileHandle& file) {
  struct statfs fs {};
  if (fstatfs(file.fd(), &fs) != 0) return false;
  return NetworkFilesystemOfMagic(static_cast<unsigned long>(fs.f_type)) != NetworkFilesystem::kNone;
}
