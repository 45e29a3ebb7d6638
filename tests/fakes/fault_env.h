// An Env for tests of faults and kills (books/env.h), in the manner of
// leveldb's fault-injection Env: it wraps another (the POSIX one), records
// every change the books make through it (a create, a write, a cut, a delete,
// a rename, a link, a flush, and every open), and may make the Nth change
// fail with an errno value, as the system would, or stop the process there,
// as a kill or a power cut would.
#pragma once

#include <string>
#include <vector>

#include "books/env.h"
#include "fault.h"

struct EnvChange {
  FileChange change;  // as the fault seam names them (fault.h)
  std::string path;
  bool asked = true;  // false: noted once made, under a name known only then
};

class FaultEnv : public Env {
 public:
  explicit FaultEnv(Env& base = PosixEnv()) : base_(base) {}

  // The `n`th change (1 = the first) fails with `err` (an ENOSPC, an EIO)
  // before it is made; with `sticky`, every write after it fails too.
  void FailAt(int n, int err, bool sticky = false) {
    fail_at_ = n;
    err_ = err;
    sticky_ = sticky;
  }
  // The `n`th change is not made: the process is killed there (a forked
  // child), as SIGKILL or a power cut leaves it.
  void KillAt(int n) { kill_at_ = n; }
  // Each change is handed to `hook` as it is asked about, as the fault seam
  // hands it (fault.h): 0 lets it happen, an errno value fails it.  A record
  // that must outlive a kill writes a file as it goes.
  void SetHook(FaultHook hook) { hook_ = std::move(hook); }

  const std::vector<EnvChange>& changes() const { return changes_; }
  int count() const { return asked_; }  // the changes asked about so far

  FileHandle Open(const std::string& path, OpenMode mode) override;
  bool CreateNew(const std::string& path, FileHandle& file) override;
  std::string ReadAll(const FileHandle& file, std::size_t limit) override { return base_.ReadAll(file, limit); }
  std::string ReadAt(const FileHandle& file, off_t at, std::size_t length) override {
    return base_.ReadAt(file, at, length);
  }
  void WriteAt(const FileHandle& file, off_t at, const std::string& bytes) override;
  void Append(const FileHandle& file, const std::string& bytes) override;
  void Rewrite(const FileHandle& file, const std::string& bytes, std::size_t span) override;
  void Truncate(const FileHandle& file, off_t length) override;
  FileStat Stat(const FileHandle& file) override { return base_.Stat(file); }
  bool OnNetwork(const FileHandle& file) override { return base_.OnNetwork(file); }
  void SyncFile(const FileHandle& file) override;
  void SyncDirectory(const std::string& dir) override;
  PreparedFile Prepare(const std::string& path, const std::string& bytes) override;
  void LinkPrepared(const PreparedFile& file) override;
  void DiscardPrepared(const PreparedFile& file) override;
  bool DeleteIfThere(const std::string& path) override;
  void DeleteDurably(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void RenameDurably(const std::string& from, const std::string& to) override;
  std::vector<std::string> List(const std::string& dir) override { return base_.List(dir); }
  bool StatName(const std::string& path, FileStat& stat) override { return base_.StatName(path, stat); }
  bool Identity(const std::string& path, FileIdentity& identity) override { return base_.Identity(path, identity); }
  bool StillNamed(const FileHandle& file) override { return base_.StillNamed(file); }
  bool NameTaken(const std::string& path) override { return base_.NameTaken(path); }
  std::string Resolve(const std::string& path) override { return base_.Resolve(path); }
  bool Exists(const std::string& name) override { return base_.Exists(name); }
  void Lock(const FileHandle& file, off_t start, off_t length, bool exclusive) override {
    base_.Lock(file, start, length, exclusive);
  }
  void Unlock(const FileHandle& file, off_t start, off_t length) override { base_.Unlock(file, start, length); }
  bool WaitForLock(const FileHandle& file, off_t start, off_t length, bool exclusive, int ms) override {
    return base_.WaitForLock(file, start, length, exclusive, ms);
  }
  bool LockedByAnother(const FileHandle& file, off_t start, off_t length) override {
    return base_.LockedByAnother(file, start, length);
  }
  FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) override;

 private:
  // What is to become of a change: 0, an errno value to fail with, or kKill.
  static constexpr int kKill = -1;
  // Records the change and counts it: what is to become of it.
  int Ask(FileChange change, const std::string& path);
  // Fails it (thrown, a flush as FlushFailed) or kills the process there.
  void Act(int fault, FileChange change, const std::string& path) const;
  // Both, before the change is made.
  void Before(FileChange change, const std::string& path);
  // Records a change already made, under a name known only afterwards.
  void Note(FileChange change, const std::string& path);

  Env& base_;
  std::vector<EnvChange> changes_;
  int asked_ = 0;
  FaultHook hook_;
  int fail_at_ = 0, err_ = 0;
  bool sticky_ = false;
  int kill_at_ = 0;
};
