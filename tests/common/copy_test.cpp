/*
 * Runs the whole-file copy, the line append and the jackpot update on real files in a temporary
 * directory and compares the bytes left on disk. A second handle on the same file stages a lock
 * conflict, which the copy answers with false and the append with error 70. The last test forks
 * processes that change two files together, then checks that no change was lost, doubled or split.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "copy.h"
#include "error.h"
#include "file_io.h"
#include "jackpot_change.h"
#include "records.h"
#include "temp_dir.h"
#include "text.h"

namespace {

// The value moves on by 138 per byte (7919 mod 251), so the pattern 0, 138, 25 and so on repeats
// after 251 bytes. 32,768 is no multiple of 251, so a block written one block off shows up.
std::string Bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

TEST(Fcopy, CopiesWholeFiles) {
  TempDir dir;
  struct Row {
    const char* name;
    std::size_t size;
  } rows[] = {{"empty", 0}, {"one byte", 1}, {"one unit", 32768}, {"40,000 bytes", 40000},
              {"50,000 bytes: a first block longer than the later ones", 50000},
              {"several units", 3 * 32768 + 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string source = Bytes(row.size);
    WriteFileBytes(dir / "SRC", source);
    // Overwriting without cutting the target would leave x bytes behind the copy; the longest
    // source has 98,309 bytes.
    WriteFileBytes(dir / "DST", std::string(100000, 'x'));  // longer than every source
    EXPECT_TRUE(FCOPY(dir.path(), dir.path(), "SRC", "DST"));
    EXPECT_EQ(ReadFileBytes(dir / "DST"), source);
  }
}

TEST(Fcopy, MissingSourceDirectoriesWithoutSlashAndLocks) {
  TempDir dir;
  EXPECT_FALSE(FCOPY(dir.path(), dir.path(), "NONE", "DST"));
  EXPECT_FALSE(PathExists(dir / "DST"));

  WriteFileBytes(dir / "LOGNOW.TXT", "news\r\n");
  // path() ends in a slash, dropped here, so the copy has to put one before the name itself.
  std::string no_slash = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_TRUE(FCOPY(no_slash, no_slash, "lognow.txt", "LOGNOW.MES"));
  EXPECT_EQ(ReadFileBytes(dir / "LOGNOW.MES"), "news\r\n");

  // A lock another process holds on the target: false, target unchanged.
  WriteFileBytes(dir / "LOGNOW.MES", "kept");
  FileHandle other = OpenFile(dir / "LOGNOW.MES", OpenMode::kBytes);
  // The lock belongs to the open, not the process, so this handle conflicts with the copy's own.
  LockRange(other, 0, 0, true);
  EXPECT_FALSE(FCOPY(dir.path(), dir.path(), "LOGNOW.TXT", "LOGNOW.MES"));
  EXPECT_EQ(ReadFileBytes(dir / "LOGNOW.MES"), "kept");
  // Closing releases the target; otherwise the next copy could fail on it and prove nothing about
  // a locked source.
  other.Close();

  // A writer holding the source (the host game in mid-write): false, target
  // unchanged, rather than a copy of half a file.
  FileHandle writer = OpenFile(dir / "LOGNOW.TXT", OpenMode::kBytes);
  LockRange(writer, 0, 0, true);
  EXPECT_FALSE(FCOPY(dir.path(), dir.path(), "LOGNOW.TXT", "LOGNOW.MES"));
  EXPECT_EQ(ReadFileBytes(dir / "LOGNOW.MES"), "kept");
}

TEST(Fappend, AppendsInPlaceAndCreatesAMissingFile) {
  TempDir dir;
  // An element becomes one line ended by CR LF, so the empty one gives a bare CR LF.
  FAPPEND(dir.path(), "mail12.DAT", {"", "`b-100", "`%MESSAGE FROM VAREK!"});
  EXPECT_EQ(ReadFileBytes(dir / "mail12.DAT"), "\r\n`b-100\r\n`%MESSAGE FROM VAREK!\r\n");
  FAPPEND(dir.path(), "MAIL12.dat", {"more"});
  EXPECT_EQ(ReadFileBytes(dir / "mail12.DAT"), "\r\n`b-100\r\n`%MESSAGE FROM VAREK!\r\nmore\r\n");
  EXPECT_FALSE(PathExists(dir / "MAIL12.dat"));
  EXPECT_FALSE(PathExists(dir / "mail12.12"));  // no working copy
}

TEST(Fappend, ALockHeldElsewhereIsError70AndChangesNothing) {
  TempDir dir;
  WriteFileBytes(dir / "LOGNOW.TXT", "old\r\n");
  FileHandle other = OpenFile(dir / "LOGNOW.TXT", OpenMode::kBytes);
  LockRange(other, 0, 0, true);
  try {
    FAPPEND(dir.path(), "LOGNOW.TXT", {"new"});
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kPermissionDenied);
  }
  EXPECT_EQ(ReadFileBytes(dir / "LOGNOW.TXT"), "old\r\n");
  UnlockRange(other, 0, 0);
  FAPPEND(dir.path(), "LOGNOW.TXT", {"new"});
  EXPECT_EQ(ReadFileBytes(dir / "LOGNOW.TXT"), "old\r\nnew\r\n");
}

TEST(Fappend, OtherFailuresAreRunErrors) {
  TempDir dir;
  try {
    FAPPEND(dir / "missing/", "mail1.DAT", {"x"});
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kPathNotFound);
  }
}

// Retries a step while another process holds the lock, as the programs'
// handler does, but without its 2-second pause.
template <class F>
void Retrying(F&& step) {
  // The tries have no limit. A step runs again from its start, so a refused one must have written
  // nothing, or the retry would double it.
  for (;;) {
    try {
      step();
      return;
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied) throw;
    }
    usleep(200);
  }
}

TEST(Concurrency, SeveralProcessesAppendAndSellAtOnce) {
  TempDir dir;
  WriteFileBytes(dir / "GP.DAT", " 1000\r\n");
  WriteFileBytes(dir / "mail5.DAT", "existing\r\n");
  constexpr int kProcesses = 6;
  constexpr int kRounds = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kRounds; ++i) {
          std::string tag = "node " + std::to_string(p) + " line " + std::to_string(i);
          Retrying([&] { FAPPEND(dir.path(), "mail5.DAT", {tag + " a", tag + " b"}); });
          Retrying([&] { AddToJackpot(dir / "GP.DAT", "7"); });
          Retrying([&] { ReadJackpot(dir / "GP.DAT"); });
        }
      } catch (...) {
        status = 3;
      }
      // _exit keeps the child from running on in the test framework and from destroying its copy
      // of dir, whose files the other processes still use.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // 1000 + 6 * 60 * 7 = 3520; two updates that both read the same old value would leave it 7
  // short.
  EXPECT_EQ(ReadFileBytes(dir / "GP.DAT"), NumberText(1000 + kProcesses * kRounds * 7) + "\r\n");
  std::istringstream mail(ReadFileBytes(dir / "mail5.DAT"));
  std::string line;
  std::getline(mail, line);
  EXPECT_EQ(line, "existing\r");
  std::map<std::string, int> seen;
  std::string previous;
  while (std::getline(mail, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    ++seen[line];
    // The two lines of one append stay together.
    if (line.size() > 2 && line.substr(line.size() - 2) == " b") {
      EXPECT_EQ(previous, line.substr(0, line.size() - 2) + " a");
    }
    previous = line;
  }
  // 2 * 6 * 60 = 720 different lines, and the loop below wants each of them once.
  EXPECT_EQ(seen.size(), 2u * kProcesses * kRounds);
  for (auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

}  // namespace
