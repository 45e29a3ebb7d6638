// An Env for tests of faults and kills (books/env.h), in the manner of
// leveldb's fault-injection Env: it wraps another (the POSIX one), records
// every change the books make through it (a create, a write, a cut, a delete,
// a rename, a link, a flush, and every open), and may make the Nth change
// fail with an errno value, as the system would, or stop the process there,
// as a kill or a power cut would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "books/env.h"

struct EnvChange {
  std::string kind;  // "open", "write", "truncate", "delete", "rename", "link" or "sync"
  std::string path;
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
  // The `n`th change is not made: the process ends there with _exit(status)
  // (a forked child, as a kill leaves it).
  void StopAt(int n, int status) {
    stop_at_ = n;
    stop_status_ = status;
  }
  // Each change is handed to `each` as it is asked about (a record that
  // must outlive a stop: a file written as it goes).
  void OnEachChange(std::function<void(const EnvChange&)> each) { each_ = std::move(each); }

  const std::vector<EnvChange>& changes() const { return changes_; }
  int count() const { return asked_; }  // the changes asked about so far

  FileHandle Open(const std::string& path, OpenMode mode) override;
  bool CreateNew(const std::string& path, FileHandle& file) override;
  std::string ReadAll(const FileHandle& file, std::size_t limit) override { return base_.ReadAll(file, limit); }
  std::string ReadAt(const FileHandle& file, off_t at, std::size_t length) override {
    return base_.ReadAt(file, at, length);
  }
  void WriteAt(const FileHandle& file, off_t at, const std::string& bytes) override;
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
  // Records the change and asks whether it is to fail (thrown, a flush as
  // FlushFailed) or stop the process; returns when it may be made.
  void Before(const std::string& kind, const std::string& path);
  // Records a change already made, under a name known only afterwards.
  void Note(const std::string& kind, const std::string& path);

  Env& base_;
  std::vector<EnvChange> changes_;
  int asked_ = 0;
  std::function<void(const EnvChange&)> each_;
  int fail_at_ = 0, err_ = 0;
  bool sticky_ = false;
  int stop_at_ = 0, stop_status_ = 0;
};
