// Files rewritten in place (GP.DAT, a PLAYER.VPH record, the target of FCOPY)
// and appended to (FAPPEND) when a write stops short: a forked child whose
// files may not grow past a limit, SIGXFSZ ignored so the write fails with
// EFBIG after writing what fits, as on a full disk.  In every case the file
// afterwards holds its old bytes exactly.  New tickets are complete or absent.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "copy.h"
#include "drop_file.h"
#include "error.h"
#include "fault.h"
#include "file_io.h"
#include "jackpot_change.h"
#include "records.h"
#include "run_error.h"
#include "temp_dir.h"
#include "text.h"

namespace {

constexpr int kChildDone = 0;
constexpr int kChildRunError = 1;
constexpr int kChildFalse = 2;

// Runs `step` in a child whose files may not grow beyond `limit` bytes.
// The child's status: 0 done, 1 a run-time error, 2 the step returned false.
int UnderSizeLimit(off_t limit, const std::function<bool()>& step) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &cap);
    int status = kChildDone;
    try {
      if (!step()) status = kChildFalse;
    } catch (const RunError&) {
      status = kChildRunError;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ShortWrites, FilesRewrittenInPlaceKeepTheirOldBytes) {
  const std::string players_150 = [] {
    std::string bytes;
    for (int r = 0; r < 150; ++r) bytes += PlayerRecordBytes("Player", static_cast<std::int16_t>(r));
    return bytes;
  }();
  const std::string news(5000, 'n');
  struct Row {
    const char* name;
    const char* file;
    std::string old_bytes;
    off_t limit;
    std::function<bool(const std::string& dir)> step;
    int status;
  } rows[] = {
      {"GP.DAT: 1600 over 800, room for 3 more bytes", "GP.DAT", " 800\r\n", 6,
       [](const std::string& dir) { WriteJackpot(dir + "GP.DAT", " 1600"); return true; },
       kChildRunError},
      {"GP.DAT: the sale's update", "GP.DAT", " 800\r\n", 6,
       [](const std::string& dir) { AddToJackpot(dir + "GP.DAT", "800"); return true; },
       kChildRunError},
      {"GP.DAT: the roll-over's validated update", "GP.DAT", " 99999\r\n", 8,
       [](const std::string& dir) {
         UpdateJackpotValue(dir + "GP.DAT", [](std::int32_t j) { return NumberText(j * 20); });
         return true;
       },
       kChildRunError},
      {"PLAYER.VPH: record 151 behind the 150", "PLAYER.VPH", players_150, 150 * 22 + 10,
       [](const std::string& dir) {
         WritePlayerRecord(dir + "PLAYER.VPH", 151, "Newcomer", 150);
         return true;
       },
       kChildRunError},
      {"FCOPY: 40,000 bytes over 5,000", "LOGNOW.TXT", news, 20000,
       [](const std::string& dir) {
         return FCOPY(dir, dir, "SOURCE", "LOGNOW.TXT");
       },
       kChildFalse},
      {"FAPPEND: a message longer than the room left", "LOGNOW.TXT", news, 5100,
       [](const std::string& dir) {
         FAPPEND(dir, "LOGNOW.TXT", std::vector<std::string>(20, std::string(20, 'm')));
         return true;
       },
       kChildRunError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFileBytes(dir / row.file, row.old_bytes);
    WriteFileBytes(dir / "SOURCE", std::string(40000, 's'));  // FCOPY's source
    EXPECT_EQ(UnderSizeLimit(row.limit, [&] { return row.step(dir.path()); }), row.status);
    EXPECT_TRUE(ReadFileBytes(dir / row.file) == row.old_bytes) << "the old bytes, exactly";
    // With room, the same step does its work.
    EXPECT_EQ(UnderSizeLimit(1 << 20, [&] { return row.step(dir.path()); }), kChildDone);
    EXPECT_FALSE(ReadFileBytes(dir / row.file) == row.old_bytes);
  }
}

// A rewrite whose last step, the cut to the new length, fails: a shorter value
// over a longer one would otherwise read back as a larger number.
TEST(ShortWrites, AFailedCutPutsTheOldBytesBack) {
  struct Row {
    const char* name;
    std::function<bool(const std::string& dir)> step;
    int error;  // 0: the step returns false instead
  } rows[] = {
      {"WriteJackpot", [](const std::string& dir) { WriteJackpot(dir + "GP.DAT", " 90"); return true; },
       kDiskFull},
      {"FCOPY", [](const std::string& dir) {
         WriteFileBytes(dir + "SOURCE", " 90\r\n");
         return FCOPY(dir, dir, "SOURCE", "GP.DAT");
       }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFileBytes(dir / "GP.DAT", " 1600\r\n");
    SetFaultHook([](FileChange change, const std::string&) {
      return change == FileChange::kTruncate ? ENOSPC : 0;
    });
    bool result = true;
    EXPECT_EQ(RunErrorCode([&] { result = row.step(dir.path()); }), row.error);
    SetFaultHook(nullptr);
    if (row.error == 0) {
      EXPECT_FALSE(result);
    }
    EXPECT_EQ(ReadFileBytes(dir / "GP.DAT"), " 1600\r\n");
  }
}

// A record rewritten in the middle of the file whose write fails once, after
// part of it reached the disk: that record gets its old bytes back, where it
// stands, and every other record is untouched.
TEST(ShortWrites, ARecordRewriteThatFailsOnceRestoresThatRecord) {
  TempDir dir;
  const std::string path = dir / kPlayerFile;
  CreatePlayerFile(path);
  const std::string before = ReadFileBytes(path);
  int writes = 0;
  SetFaultHook([&](FileChange change, const std::string& name) {
    if (change != FileChange::kWrite || name != path || ++writes != 1) return 0;
    // What reached the disk of record 3 before the write failed.
    std::FILE* disk = std::fopen(path.c_str(), "r+b");
    const bool part = disk != nullptr && std::fseek(disk, 2 * 22, SEEK_SET) == 0 &&
                      std::fwrite("Newc", 1, 4, disk) == 4;
    if (disk != nullptr) std::fclose(disk);
    return part ? EIO : 0;
  });
  EXPECT_EQ(RunErrorCode([&] { WritePlayerRecord(path, 3, "Newcomer", 2); }), kDeviceIOError);
  SetFaultHook(nullptr);
  EXPECT_EQ(writes, 2) << "the failed write, then the old record put back";
  EXPECT_TRUE(ReadFileBytes(path) == before) << "the old bytes, exactly";
}

TEST(TicketWriter, ATicketIsCompleteOrAbsent) {
  TempDir dir;
  const std::vector<std::string> digits = {" 1", " 2", " 3", " 4", " 5", " 6"};
  // A full disk: no ticket, and no hidden part of one either.
  EXPECT_EQ(UnderSizeLimit(10, [&] { WriteTicket(dir / "TICKET.5", digits); return true; }),
            kChildRunError);
  EXPECT_TRUE(Entries(dir.path()).empty());
  // A failure at the very last step, the link under the ticket's name.
  SetFaultHook([](FileChange change, const std::string&) { return change == FileChange::kLink ? EIO : 0; });
  EXPECT_EQ(RunErrorCode([&] { WriteTicket(dir / "TICKET.5", digits); }), kDeviceIOError);
  SetFaultHook(nullptr);
  EXPECT_TRUE(Entries(dir.path()).empty());
  // A flush to the disk that fails: the ticket might not survive a power
  // cut, so it is not made at all.
  // The error names the ticket, not the hidden name it was written under.
  SetFaultHook([](FileChange change, const std::string&) { return change == FileChange::kSync ? EIO : 0; });
  std::string named;
  try {
    WriteTicket(dir / "TICKET.5", digits);
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kDeviceIOError);
    named = error.where;
  }
  SetFaultHook(nullptr);
  EXPECT_EQ(named, dir / "TICKET.5");
  EXPECT_TRUE(Entries(dir.path()).empty());

  // Readable by the drawing run as another user: the usual umask's mode.
  const mode_t mask = umask(022);
  WriteTicket(dir / "TICKET.5", digits);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat((dir / "TICKET.5").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"TICKET.5"});
  EXPECT_EQ(ReadFileBytes(dir / "TICKET.5"), TextLines(digits));
  // A ticket that exists, in any letter case, is never written over.
  EXPECT_EQ(RunErrorCode([&] { WriteTicket(dir / "ticket.5", {"9", "9", "9", "9", "9", "9"}); }),
            kFileAlreadyExists);
  EXPECT_EQ(ReadFileBytes(dir / "TICKET.5"), TextLines(digits));
  // Nor is anything else under a ticket's name: a link leading out of the
  // directory stays dangling, nothing is created where it points.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "TICKET.6").c_str()), 0);
  EXPECT_EQ(RunErrorCode([&] { WriteTicket(dir / "TICKET.6", digits); }), kFileAlreadyExists);
  EXPECT_FALSE(PathExists(dir / "elsewhere"));
}

// A PLAYER.VPH record or a drop file that already holds what is to be
// written (a player's second visit, a visit that used no minute) is read and
// left alone: no write, no cut, the same bytes.  Different bytes are written.
TEST(Rewrite, BytesAlreadyInPlaceAreNotWrittenAgain) {
  TempDir dir;
  const std::string players = dir / "PLAYER.VPH";
  const std::string drop = dir / "INFO.1";
  CreatePlayerFile(players);
  WritePlayerRecord(players, 3, "Newcomer", 2);
  DropLines lines;
  for (int i = 0; i < kDropFileLines; ++i) lines[i] = "line " + std::to_string(i);
  WriteDropFile(drop, lines);
  int changes = 0;
  SetFaultHook([&](FileChange change, const std::string&) {
    if (change == FileChange::kWrite || change == FileChange::kTruncate) ++changes;
    return 0;
  });
  const std::string players_before = ReadFileBytes(players);
  WritePlayerRecord(players, 3, "Newcomer", 2);
  WriteDropFile(drop, lines);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ReadFileBytes(players), players_before);

  WritePlayerRecord(players, 3, "Another", 2);
  lines[4] = "line 9";  // as long: written over, not cut
  WriteDropFile(drop, lines);
  SetFaultHook(nullptr);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ReadPlayerName(players, 3), "Another             ");
  EXPECT_EQ(ReadDropFile(drop), lines);
  // A drop file longer than the lines (old lines behind them) is cut.
  WriteFileBytes(drop, ReadFileBytes(drop) + "extra\r\n");
  WriteDropFile(drop, lines);
  EXPECT_EQ(ReadFileBytes(drop), TextLines(std::vector<std::string>(lines.begin(), lines.end())));
}

}  // namespace
