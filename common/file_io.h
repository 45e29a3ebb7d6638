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
#include <vector>

#include "error.h"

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
// The name must be an ordinary file itself: a symbolic link (to anything, or
// dangling), a directory, a named pipe, a device or a socket standing there
// is refused with error 75 naming the file and what it is, and a file that
// is opened to be written must have that one name (no hard link), so that
// nothing planted in a shared directory is ever written through.  Only a
// file of the sysop's own outside those directories (VPH.CFG beside the
// program) may be reached through links, with LinksFollowed::kYes.
enum class LinksFollowed { kNo, kYes };
FileHandle OpenFile(const std::string& path, OpenMode mode, LinksFollowed links = LinksFollowed::kNo);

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

// True for a file on FUSE (GlusterFS), NFS or SMB: another machine may write
// it, and this machine sees its data afresh only at an open.
bool OnNetworkFilesystem(const FileHandle& file);
// The network filesystem statfs(2)'s f_type names (the one table of their
// magic numbers); kNone for every other.
enum class NetworkFilesystem { kNone, kNfs, kSmb, kFuse };
NetworkFilesystem NetworkFilesystemOfMagic(unsigned long magic);

// The most a reader takes of a file whose format sets no smaller size (a
// journal: one drawing's lines for 150 winners, each naming a plan file by
// a path of up to 4096 bytes, fit with room); each format names its own
// largest size beside it.
constexpr std::size_t kReadLimit = 16u << 20;
// A file larger than its format can be: error 7, naming it and its size.
[[noreturn]] void FailTooLarge(const std::string& path, off_t size, std::size_t limit);

// Whole-file reads and writes at positions, looping on short transfers.  A
// file longer than `limit` is refused (FailTooLarge) before it is read.
std::string ReadAll(const FileHandle& file, std::size_t limit = kReadLimit);
std::string ReadAt(const FileHandle& file, off_t at, std::size_t length);
void WriteAt(const FileHandle& file, off_t at, const std::string& bytes);
// Writes at the end of a file opened kAppend.
void AppendBytes(const FileHandle& file, const std::string& bytes);
off_t FileLength(const FileHandle& file);
void TruncateTo(const FileHandle& file, off_t length);

// Deletes a file; error 53 when it does not exist.
void DeleteFile(const std::string& path);
// The same for a name that may be gone already: false then.
bool DeleteFileIfThere(const std::string& path);
// Makes `path` (resolved as above) a new, empty file, open to be read and
// written (mode 0644): false, with nothing made, when any entry stands under
// the name.  The creation is a change to the file (FileChange::kWrite).
bool CreateNewFile(const std::string& path, FileHandle& file);
// Renames `from` (found without regard to case) to `to`, replacing it.
void RenameFile(const std::string& from, const std::string& to);
// Flushes the file's bytes to the disk.  A failure is thrown as FlushFailed
// and is never tried again: after a failed fsync the system may have dropped
// the pages it could not write, and a second fsync would report success.
void SyncFile(const FileHandle& file);
// Flushes a directory's entries (a name just made or removed) to the disk;
// a directory that cannot be opened or flushed is FlushFailed naming it.
void SyncDirectory(const std::string& dir);
// A flush the system could not confirm: the change is made (readers see it)
// but may not survive a power cut.
struct FlushFailed : RunError {
  using RunError::RunError;
};
// Durable changes of names: the change, then the flush of its directory, so
// that the caller may note the step done once this returns.  A failed flush
// is FlushFailed (the change itself has been made).
void DeleteFileDurably(const std::string& path);
void RenameFileDurably(const std::string& from, const std::string& to);

// Which file a name stands for: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};
// True when the file's name still leads to the file held open: false once
// another process removed it or put another file under its name (between an
// open and its lock, say).
bool StillNamed(const FileHandle& file);

// The identity of what stands under `path` (found without regard to case);
// false when nothing does.
bool IdentityOf(const std::string& path, FileIdentity& identity);

// A new file written and flushed under a hidden name beside its target,
// not yet given its name (PrepareNewFile, then LinkPreparedFile or
// DiscardPreparedFile): a caller may journal which file it is about to
// publish before the name appears.
struct PreparedFile {
  std::string path;    // the name it is to get
  std::string hidden;  // the hidden name it is written under, in the same directory
  FileIdentity identity;
};
PreparedFile PrepareNewFile(const std::string& path, const std::string& bytes);
// Links it under its name, removes the hidden name and flushes the directory.
// A name already taken is error 58 and stays as it was; a failure to link
// leaves neither the new name nor the hidden one; a flush of the directory
// that fails is FlushFailed, the name made.
void LinkPreparedFile(const PreparedFile& file);
void DiscardPreparedFile(const PreparedFile& file);
// True when anything at all stands under the name (found without regard to
// case): a file, a directory, a symbolic link even when it leads nowhere.
bool NameTaken(const std::string& path);
// The paths of a directory's entries ("" is the current directory), listed
// afresh (none when it cannot be read); during a step its lookups of other
// spellings use this listing from then on.
std::vector<std::string> DirectoryEntries(const std::string& dir);
// What is wrong with the entry under the name, as OpenFile would refuse it
// ("PATH: a symbolic link, which ..."); "" when it is an ordinary file or
// there is none.
std::string OddEntry(const std::string& path);

// The one way a file is rewritten in place (GP.DAT, a PLAYER.VPH record, the
// target of FCOPY), its lock held by the caller: `write` puts the new bytes
// at positions from `from` on, at most `span` of them, then the file is cut
// to `new_length` (left as it is when negative).  When anything fails (a
// full disk, a short write, a file-size limit) the old bytes it changed or
// cut and the old length are put back before the error passes on, so a
// reader never finds a mix of the two.  A file to be cut that holds more
// than `span` bytes from `from` on is larger than its format and refused
// (FailTooLarge) before anything is written.
void RewriteInPlace(const FileHandle& file, off_t from, const std::function<void()>& write,
                    off_t new_length, std::size_t span);

// Creates `path` holding `bytes`, complete or not at all: the bytes go to a
// hidden file beside it, which is flushed to the disk and then linked under
// the name (PrepareNewFile, then LinkPreparedFile).  A name already taken (in
// any letter case) is error 58 and stays as it was; a failure leaves no file
// behind under either name, but for the directory's flush (FlushFailed).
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
