#include "fault_env.h"

#include <signal.h>
#include <unistd.h>

#include "error.h"
#include "file_io.h"
#include "signal_child.h"

// A change asked about after the step it closes (the flush of a file just
// prepared, of a directory whose entry just changed) is made to fail or
// kill once that step is done, as the system leaves it: the change stands,
// its flush is FlushFailed or never came.

void FaultEnv::Note(FileChange change, const std::string& path) { changes_.push_back({change, path, false}); }

int FaultEnv::Ask(FileChange change, const std::string& path) {
  changes_.push_back({change, path, true});
  const int n = ++asked_;
  if (n == kill_at_) return kKill;
  if (n == fail_at_ || (sticky_ && fail_at_ > 0 && n > fail_at_ && change == FileChange::kWrite)) return err_;
  return hook_ ? hook_(change, path) : 0;
}

void FaultEnv::Act(int fault, FileChange change, const std::string& path) const {
  if (fault == kKill) SignalChild(getpid(), SIGKILL);
  if (fault == 0) return;
  if (change == FileChange::kSync) throw FlushFailed(ErrnoCode(fault, path), path);
  throw RunError(ErrnoCode(fault, path), path);
}

void FaultEnv::Before(FileChange change, const std::string& path) { Act(Ask(change, path), change, path); }

FileHandle FaultEnv::Open(const std::string& path, OpenMode mode) {
  Before(FileChange::kOpen, path);
  return base_.Open(path, mode);
}

bool FaultEnv::CreateNew(const std::string& path, FileHandle& file) {
  Before(FileChange::kWrite, base_.Resolve(path));
  return base_.CreateNew(path, file);
}

void FaultEnv::WriteAt(const FileHandle& file, off_t at, const std::string& bytes) {
  Before(FileChange::kWrite, file.path());
  base_.WriteAt(file, at, bytes);
}

void FaultEnv::Append(const FileHandle& file, const std::string& bytes) {
  Before(FileChange::kWrite, file.path());
  base_.Append(file, bytes);
}

void FaultEnv::Rewrite(const FileHandle& file, const std::string& bytes, std::size_t span) {
  // A rewrite that fails is put back whole: failed or stopped before it.
  Before(FileChange::kWrite, file.path());
  if (base_.Stat(file).size != static_cast<off_t>(bytes.size())) Before(FileChange::kTruncate, file.path());
  base_.Rewrite(file, bytes, span);
}

void FaultEnv::Truncate(const FileHandle& file, off_t length) {
  Before(FileChange::kTruncate, file.path());
  base_.Truncate(file, length);
}

void FaultEnv::SyncFile(const FileHandle& file) {
  Before(FileChange::kSync, file.path());
  base_.SyncFile(file);
}

void FaultEnv::SyncDirectory(const std::string& dir) {
  Before(FileChange::kSync, dir);
  base_.SyncDirectory(dir);
}

PreparedFile FaultEnv::Prepare(const std::string& path, const std::string& bytes) {
  // The write is asked about under the name the file is to get (its hidden
  // name is made with it), the flush under the hidden name.
  const int write = Ask(FileChange::kWrite, path);
  // Killed at the write: the hidden name is made already, and stays empty.
  if (write == kKill) base_.Prepare(path, "");
  Act(write, FileChange::kWrite, path);
  PreparedFile file = base_.Prepare(path, bytes);
  Note(FileChange::kWrite, file.hidden);
  const int sync = Ask(FileChange::kSync, file.hidden);
  if (sync > 0) base_.DiscardPrepared(file);  // as a failed flush leaves it: no file
  Act(sync, FileChange::kSync, path);
  return file;
}

void FaultEnv::LinkPrepared(const PreparedFile& file) {
  Before(FileChange::kLink, file.path);
  const int sync = Ask(FileChange::kSync, DirectoryOf(file.path));
  base_.LinkPrepared(file);
  Act(sync, FileChange::kSync, DirectoryOf(file.path));
}

void FaultEnv::DiscardPrepared(const PreparedFile& file) {
  Note(FileChange::kDelete, file.hidden);
  base_.DiscardPrepared(file);
}

bool FaultEnv::DeleteIfThere(const std::string& path) {
  Before(FileChange::kDelete, path);
  return base_.DeleteIfThere(path);
}

void FaultEnv::DeleteDurably(const std::string& path) {
  const std::string dir = DirectoryOf(base_.Resolve(path));
  Before(FileChange::kDelete, path);
  const int sync = Ask(FileChange::kSync, dir);
  base_.DeleteDurably(path);
  Act(sync, FileChange::kSync, dir);
}

void FaultEnv::Rename(const std::string& from, const std::string& to) {
  Before(FileChange::kRename, from);
  base_.Rename(from, to);
}

void FaultEnv::RenameDurably(const std::string& from, const std::string& to) {
  Before(FileChange::kRename, from);
  const int sync = Ask(FileChange::kSync, DirectoryOf(to));
  base_.RenameDurably(from, to);
  Act(sync, FileChange::kSync, DirectoryOf(to));
}

FileHandle FaultEnv::OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) {
  Before(FileChange::kOpen, path);
  return base_.OpenLockedWithin(path, mode, exclusive, ms);
}
