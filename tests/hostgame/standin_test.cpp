// The stand-in's side of the host game: bank lines on its ledger, colour
// codes on the screen, and the mail pass, which never loses a message that
// is appended while it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "copy.h"
#include "error.h"
#include "file_io.h"
#include "ledger.h"
#include "mail.h"
#include "temp_dir.h"
#include "text.h"

namespace {

TEST(Standin, BankLinesChangeTheBankOnly) {
  struct Row {
    const char* line;
    bool bank;
    long long after;
  } rows[] = {
      {"`b-100", true, 900},  {"`b250", true, 1250},     {"`b-100  ", true, 900},
      {"`%MESSAGE", false, 1000}, {" `b-100", false, 1000}, {"", false, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    HostPlayer p{5, 30, 70, 1000, "Seth"};
    EXPECT_EQ(ApplyBankLine(p, row.line), row.bank);
    EXPECT_EQ(p.bank, row.after);
    EXPECT_EQ(p.gold, 70);
  }
}

TEST(Standin, ColourCodesShownAsColoursOrDropped) {
  EXPECT_EQ(ShowColours("`%MESSAGE FROM VAREK!", false), "MESSAGE FROM VAREK!");
  EXPECT_EQ(ShowColours("`.  `2Current Jackpot is worth `01,100", false),
            "  Current Jackpot is worth 1,100");
  EXPECT_EQ(ShowColours("`2a`0b", true), "\x1b[0;32ma\x1b[1;32mb\x1b[0m");
  EXPECT_EQ(ShowColours("trailing `", false), "trailing `");
}

TEST(Standin, LedgerIsMadeWithSamplesAndUpdatedInPlace) {
  TempDir dir;
  std::vector<HostPlayer> players = ReadLedger(dir.path());
  ASSERT_EQ(players.size(), 3u);
  UpdateLedger(dir.path(), [](std::vector<HostPlayer>& now) { FindPlayer(now, 5)->bank -= 100; });
  players = ReadLedger(dir.path());
  EXPECT_EQ(FindPlayer(players, 5)->bank, 1400);
  EXPECT_EQ(FindPlayer(players, 5)->name, "Seth Able");
}

// The mail pass leaves an empty mailbox as it is (its change time too), so a
// sale that died before writing its message can tell that none was taken.
TEST(Standin, AnEmptyMailboxIsNotRewritten) {
  TempDir dir;
  const std::string mailbox = dir / "mail5.DAT";
  WriteFileBytes(mailbox, "");
  struct stat before {}, after {};
  ASSERT_EQ(stat(mailbox.c_str(), &before), 0);
  usleep(20000);
  EXPECT_TRUE(TakeMail(dir.path() + "/", 5).empty());
  ASSERT_EQ(stat(mailbox.c_str(), &after), 0);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// The mail pass waits out an append holding the mailbox's lock (longer than
// the short lock wait's fifth of a second) instead of failing, and makes no
// mailbox for a player who has none.
TEST(Standin, TheMailPassWaitsOutALockAndMakesNoMailbox) {
  TempDir dir;
  const std::string mailbox = dir / "mail5.DAT";
  WriteFileBytes(mailbox, "\r\n`b80\r\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    FileHandle held = OpenFile(mailbox, OpenMode::kBytesShared);
    LockRange(held, 0, 0, true);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    usleep(600000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::vector<std::string> taken;
  EXPECT_NO_THROW(taken = TakeMail(dir.path() + "/", 5));
  EXPECT_EQ(taken, (std::vector<std::string>{"", "`b80"}));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(TakeMail(dir.path() + "/", 6).empty());
  EXPECT_FALSE(PathExists(dir / "mail6.DAT"));
}

// An appender (the add-on's FAPPEND) and the mail pass at the same time: every
// message ends up taken out or still in the mailbox, none lost or doubled.
TEST(Standin, TheMailPassLosesNoMessageAppendedMeanwhile) {
  TempDir dir;
  constexpr int kMessages = 200;
  const pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < kMessages; ++i) {
      for (;;) {
        try {
          FAPPEND(dir.path(), "mail5.DAT", {"message " + std::to_string(i)});
          break;
        } catch (const RunError& error) {
          if (error.code != kPermissionDenied) _exit(1);
        }
      }
    }
    _exit(0);
  }
  std::vector<std::string> taken;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    for (const std::string& line : TakeMail(dir.path(), 5)) taken.push_back(line);
  }
  for (const std::string& line : TakeMail(dir.path(), 5)) taken.push_back(line);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(taken[i], "message " + std::to_string(i));
}

}  // namespace
