// Files as the DOS programs used them, on POSIX: names matched without regard
// to letter case (an exact spelling wins), the open modes of the BASIC run-time
// mapped onto open(2), and whole-file or record locks as open-file-description
// locks taken without waiting, a conflict being error 70.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

enum class OpenMode {
  kRead,           // read from the start; missing file: error 53
  kReadShared,     // the same; others may read and write
  kWrite,          // emptied or created, written from the start
  kWriteShared,
  kAppend,         // written at the end; created when missing
  kRecordShared,   // fixed-length records by number; created when missing
  kBytesShared,    // bytes at a position, read and write; created when missing
  kBytesReadOnly,  // bytes read; created empty when missing
  kBytes,          // bytes read and written; created when missing
  kUpdate,         // read and write an existing file in place; missing: error 53
};

// An open file; closed when it goes out of scope.  Locks taken through it are
// released with the close at the latest.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void Close();  // reports a failed close as a run-time error

 private:
  int fd_ = -1;
  std::string path_;
};

// The path with every component that does not exist as spelt replaced by the
// entry of its directory that matches it without regard to case; components
// that match nothing stay as given (so a file to be created keeps its name).
std::string ResolveName(const std::string& path);

// While one is alive (a step of a program), each directory is listed once
// for the names looked up in it without regard to case.  A name that is there
// as spelt is always found afresh; only the other spellings are taken from
// the step's listing, which no program of the add-on's changes (they all
// spell their names alike).
class OneListingPerStep {
 public:
  OneListingPerStep();
  ~OneListingPerStep();
  OneListingPerStep(const OneListingPerStep&) = delete;
  OneListingPerStep& operator=(const OneListingPerStep&) = delete;
};

// Opens `path` (resolved as above) in a mode; failures are run-time errors.
FileHandle OpenFile(const std::string& path, OpenMode mode);

// Locks bytes [start, start + length) of the file (length 0: to the end of the
// file, however it grows).  Shared (read) or exclusive (write); error 70 when
// another open file holds a conflicting lock.  Never waits.
void LockRange(const FileHandle& file, off_t start, off_t length, bool exclusive);
void UnlockRange(const FileHandle& file, off_t start, off_t length);
// The same lock, waited for in the kernel's queue of the lock's waiters when
// another holds it (so that waiters are served about in the order they
// came), for `ms` milliseconds at most: true once it is held, false when the
// time ran out.  Signals that come meanwhile do not end the wait early.
bool WaitForLockRange(const FileHandle& file, off_t start, off_t length, bool exclusive, int ms);

// Whole-file reads and writes at positions, looping on short transfers.
std::string ReadAll(const FileHandle& file);
std::string ReadAt(const FileHandle& file, off_t at, std::size_t length);
void WriteAt(const FileHandle& file, off_t at, const std::string& bytes);
// Writes at the end of a file opened kAppend.
void AppendBytes(const FileHandle& file, const std::string& bytes);
off_t FileLength(const FileHandle& file);
void TruncateTo(const FileHandle& file, off_t length);

// Deletes a file; error 53 when it does not exist.
void DeleteFile(const std::string& path);
// Renames `from` (found without regard to case) to `to`, replacing it.
void RenameFile(const std::string& from, const std::string& to);
// Flushes the file's bytes to the disk.
void SyncFile(const FileHandle& file);
// Flushes a directory's entries (a name just made or removed) to the disk;
// a directory that cannot be opened is passed over.
void SyncDirectory(const std::string& dir);
// True when anything at all stands under the name (found without regard to
// case): a file, a directory, a symbolic link even when it leads nowhere.
bool NameTaken(const std::string& path);

// The one way a file is rewritten in place (GP.DAT, a PLAYER.VPH record, the
// target of FCOPY), its lock held by the caller: `write` puts the new bytes
// at positions from `from` on, then the file is cut to `new_length` (left as
// it is when negative).  When anything fails (a full disk, a short write, a
// file-size limit) the old bytes from `from` on and the old length are put
// back before the error passes on, so a reader never finds a mix of the two.
void RewriteInPlace(const FileHandle& file, off_t from, const std::function<void()>& write,
                    off_t new_length);

// Creates `path` holding `bytes`, complete or not at all: the bytes go to a
// hidden file beside it, which is flushed to the disk and then linked under
// the name.  A name already taken (in any letter case) is error 58 and stays
// as it was; a failure leaves no file behind under either name.
void PublishNewFile(const std::string& path, const std::string& bytes);

// 1 when the name, which may hold the wildcards * and ?, matches exactly one
// ordinary, non-hidden file; 0 when it matches none or several.  A name that
// ends in "/" is searched as that directory followed by "*.*".
std::int16_t FEXIST(const std::string& name);

// The directory of the running program's file, with a trailing "/"; the
// empty text when the path holds no "/".
std::string DoorProgramDir();
// The same rule for any path (the directory part, with its "/").
std::string DirectoryOf(const std::string& path);

// A configured directory as a path prefix: every "\" read as "/".
std::string DirPrefix(std::string dir);
// The same, ending in "/" unless empty (the current directory): file names
// are put right after it, so "/bbs/lord" must not name "/bbs/lordmail0.DAT".
std::string DirPath(const std::string& dir);
