#include "fault_env.h"

#include <unistd.h>

#include "error.h"
#include "file_io.h"

void FaultEnv::Note(const std::string& kind, const std::string& path) {
  changes_.push_back({kind, path});
  if (each_) each_(changes_.back());
}

void FaultEnv::Before(const std::string& kind, const std::string& path) {
  Note(kind, path);
  const int n = ++asked_;
  if (n == stop_at_) _exit(stop_status_);
  const bool fails = n == fail_at_ || (sticky_ && fail_at_ > 0 && n > fail_at_ && kind == "write");
  if (!fails) return;
  if (kind == "sync") throw FlushFailed(ErrnoCode(err_, path), path);
  throw RunError(ErrnoCode(err_, path), path);
}

FileHandle FaultEnv::Open(const std::string& path, OpenMode mode) {
  Before("open", path);
  return base_.Open(path, mode);
}

bool FaultEnv::CreateNew(const std::string& path, FileHandle& file) {
  Before("write", path);
  return base_.CreateNew(path, file);
}

void FaultEnv::WriteAt(const FileHandle& file, off_t at, const std::string& bytes) {
  Before("write", file.path());
  base_.WriteAt(file, at, bytes);
}

void FaultEnv::Rewrite(const FileHandle& file, const std::string& bytes, std::size_t span) {
  Before("write", file.path());
  Before("truncate", file.path());
  base_.Rewrite(file, bytes, span);
}

void FaultEnv::Truncate(const FileHandle& file, off_t length) {
  Before("truncate", file.path());
  base_.Truncate(file, length);
}

void FaultEnv::SyncFile(const FileHandle& file) {
  Before("sync", file.path());
  base_.SyncFile(file);
}

void FaultEnv::SyncDirectory(const std::string& dir) {
  Before("sync", dir);
  base_.SyncDirectory(dir);
}

PreparedFile FaultEnv::Prepare(const std::string& path, const std::string& bytes) {
  // Written and flushed under a hidden name beside `path`: the changes are
  // asked about under the name it is to get, and recorded under the hidden
  // one once it is known.
  Before("write", path);
  Before("sync", path);
  PreparedFile file = base_.Prepare(path, bytes);
  Note("write", file.hidden);
  Note("sync", file.hidden);
  return file;
}

void FaultEnv::LinkPrepared(const PreparedFile& file) {
  Before("link", file.path);
  Before("delete", file.hidden);
  Before("sync", DirectoryOf(file.path));
  base_.LinkPrepared(file);
}

void FaultEnv::DiscardPrepared(const PreparedFile& file) {
  Before("delete", file.hidden);
  base_.DiscardPrepared(file);
}

bool FaultEnv::DeleteIfThere(const std::string& path) {
  Before("delete", path);
  return base_.DeleteIfThere(path);
}

void FaultEnv::DeleteDurably(const std::string& path) {
  Before("delete", path);
  Before("sync", DirectoryOf(path));
  base_.DeleteDurably(path);
}

void FaultEnv::RenameDurably(const std::string& from, const std::string& to) {
  Before("rename", from);
  Before("sync", DirectoryOf(to));
  base_.RenameDurably(from, to);
}

FileHandle FaultEnv::OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) {
  Before("open", path);
  return base_.OpenLockedWithin(path, mode, exclusive, ms);
}
