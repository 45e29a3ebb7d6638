// Power cuts replayed, in the manner of the file-system crash studies: a
// program's file changes in an installation's host/ and data/ directories,
// recorded with strace, and the directories as a power cut at any moment of
// the run could have left them.
//
// The model of the disk: a write (or a cut of a file's length) is on the disk
// once its file was flushed (fsync); a create, link, rename or delete once its
// directory was flushed.  A cut leaves everything that was on the disk, and of
// the changes that were not yet, any beginning in the order they were made
// (the first k of them, for every k).  A cut between two flushes can leave no
// state that a cut just before the next flush could not, so the states are
// those of a cut before each flush and at the end.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// The files of an installation's host/ and data/ directories, by
// "host/NAME" or "data/NAME", and their bytes.
using DirFiles = std::map<std::string, std::string>;
// The recording's own file (its inode) that each name stands for.
using FileInodes = std::map<std::string, int>;

DirFiles ReadDirFiles(const std::string& root);
// Makes host/ and data/ under `root` hold exactly `files`, every stamp
// `age_s` seconds old (the time the machine was off); a name in `links` is
// made a hard link to the file given there instead.
void WriteDirFiles(const std::string& root, const DirFiles& files, int age_s,
                   const std::map<std::string, std::string>& links = {});

struct FileChange {
  enum Kind { kCreate, kWrite, kCut, kRename, kLink, kDelete, kFlushFile, kFlushDir, kFlushAll };
  Kind kind = kCreate;
  std::string path;  // "data/NAME" (the directory itself: "data")
  std::string to;    // rename and link
  int inode = -1;    // the file written, cut, created or flushed
  off_t at = 0;      // write: offset; cut: the new length
  std::string bytes;
  bool IsFlush() const { return kind >= kFlushFile; }
  std::string Describe() const;
};

struct CrashState {
  std::string what;  // the cut point and the changes kept, for the reader of a failure
  std::size_t cut;   // the changes before the cut
  DirFiles files;
  FileInodes inodes;
};

class PowerCutRecording {
 public:
  // The changes of the trace `strace_text` (strace -f -y -xx -s BIG) under
  // `root` (its host/ and data/), from the files as they were before the run;
  // relative names are taken from `cwd`.  A call on those files the model
  // does not know (writev, mmap of a file, ...) is thrown.
  PowerCutRecording(const std::string& strace_text, const std::string& root, const std::string& cwd,
                    const DirFiles& before);

  const std::vector<FileChange>& changes() const { return changes_; }
  // The files after the changes with `kept[i]` true (all: the run's end).
  DirFiles Apply(const std::vector<bool>& kept, FileInodes* inodes = nullptr) const;
  const FileInodes& InodesBefore() const { return before_inodes_; }
  // Every distinct state a power cut can leave.
  std::vector<CrashState> States() const;

 private:
  // The first flush after change i that puts it on the disk (size() if none).
  std::size_t DurableAt(std::size_t i) const;

  DirFiles before_;
  std::map<std::string, int> before_inodes_;
  std::vector<FileChange> changes_;
};

// The strace command line that records what PowerCutRecording reads, into `trace`.
std::vector<std::string> PowerCutStrace(const std::string& trace);
