// The books' file environment, in the manner of leveldb's Env: every open,
// read, write, flush, link, rename, delete, lock and listing the money code
// makes goes through the Env it is given, never around it.  A Config carries
// it (Config::env; none given is the POSIX one), and the books' functions
// that take no Config take it first.  PosixEnv() is the real file system
// (file_io.h's operations, which name their failures alike); a test hands
// in one that fails or stops a change, or records every change.
//
// A step that must survive a power cut is one call, so that no caller can
// forget half of it: Prepare writes and flushes a new file under a hidden
// name, LinkPrepared gives it its name and flushes the directory,
// DeleteDurably removes a name and flushes the directory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "records.h"

// What fstat(2) or lstat(2) says of a file.
struct FileStat {
  bool regular = false;
  off_t size = 0;
  std::int64_t change_s = 0, change_ns = 0;  // the change time (st_ctim)
  std::int64_t modified_s = 0;               // the modification time
  std::uint64_t links = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Files: open (OpenFile's rules), made new where no name stands, read,
  // written, rewritten in place (RewriteInPlace: at most `span` bytes, the
  // old put back on a failure), cut, and described.
  virtual FileHandle Open(const std::string& path, OpenMode mode) = 0;
  virtual bool CreateNew(const std::string& path, FileHandle& file) = 0;
  virtual std::string ReadAll(const FileHandle& file, std::size_t limit) = 0;
  virtual std::string ReadAt(const FileHandle& file, off_t at, std::size_t length) = 0;
  virtual void WriteAt(const FileHandle& file, off_t at, const std::string& bytes) = 0;
  virtual void Append(const FileHandle& file, const std::string& bytes) = 0;  // opened kAppend
  virtual void Rewrite(const FileHandle& file, const std::string& bytes, std::size_t span) = 0;
  virtual void Truncate(const FileHandle& file, off_t length) = 0;
  virtual FileStat Stat(const FileHandle& file) = 0;
  virtual bool OnNetwork(const FileHandle& file) = 0;  // OnNetworkFilesystem

  // Flushes to the disk (FlushFailed when the system cannot confirm one).
  virtual void SyncFile(const FileHandle& file) = 0;
  virtual void SyncDirectory(const std::string& dir) = 0;

  // Names: a new file prepared under a hidden name, then linked under its
  // own or discarded; deletes; the listing of a directory; what stands
  // under a name (found without regard to case, as file_io.h finds it).
  virtual PreparedFile Prepare(const std::string& path, const std::string& bytes) = 0;
  virtual void LinkPrepared(const PreparedFile& file) = 0;
  virtual void DiscardPrepared(const PreparedFile& file) = 0;
  virtual bool DeleteIfThere(const std::string& path) = 0;
  virtual void DeleteDurably(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;  // RenameFile
  virtual void RenameDurably(const std::string& from, const std::string& to) = 0;
  virtual std::vector<std::string> List(const std::string& dir) = 0;  // none: cannot be read
  virtual bool StatName(const std::string& path, FileStat& stat) = 0;  // lstat; false: nothing
  virtual bool Identity(const std::string& path, FileIdentity& identity) = 0;
  virtual bool StillNamed(const FileHandle& file) = 0;
  virtual bool NameTaken(const std::string& path) = 0;
  virtual std::string Resolve(const std::string& path) = 0;  // ResolveName
  virtual bool Exists(const std::string& name) = 0;           // FEXIST

  // Locks (OFD record locks): taken at once (a conflict is error 70), let
  // go, waited for `ms` milliseconds at most (false: still held), asked
  // about (true when another holds a lock that would conflict with an
  // exclusive one), and the open-and-lock of OpenLockedWithin.
  virtual void Lock(const FileHandle& file, off_t start, off_t length, bool exclusive) = 0;
  virtual void Unlock(const FileHandle& file, off_t start, off_t length) = 0;
  virtual bool WaitForLock(const FileHandle& file, off_t start, off_t length, bool exclusive, int ms) = 0;
  virtual bool LockedByAnother(const FileHandle& file, off_t start, off_t length) = 0;
  virtual FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) = 0;
};

// The real file system.
Env& PosixEnv();
// The configuration's Env: Config::env, or the POSIX one.
Env& EnvOf(const Config& config);

// AppendErrorLog of fatal.h, through an Env.
void AppendErrorLog(Env& env, const std::string& record);

// The open-and-lock helpers of locked_file.h, through an Env.
FileHandle OpenLocked(Env& env, const std::string& path, OpenMode mode, bool exclusive,
                      off_t start = 0, off_t length = 0);
void LockRangeSoon(Env& env, const FileHandle& file, off_t start, off_t length, bool exclusive);
FileHandle OpenLockedSoon(Env& env, const std::string& path, OpenMode mode, bool exclusive);
