/*
 * Checks the NPC ticket generator in two ways: as a separate program started through a shell pipe,
 * and in process through NpcRun() with a fake clock, fake pause keys and an injected write error.
 * Each run works in a fresh temporary directory, which the fixture makes the current one because
 * NpcRun() is given no path. The tests then compare the files left behind with the progress lines
 * printed. Console mode and the fault hook outlast a single call, so a test that changes them puts
 * them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "console.h"
#include "fake_clock.h"
#include "fault.h"
#include "npc_run.h"
#include "temp_dir.h"

namespace {

// Runs the real program in `dir` with standard output to a pipe.
std::string RunVphnpc(const TempDir& dir, int* status) {
  // The && keeps the program from running in the wrong directory when cd fails. Input from
  // /dev/null means it cannot wait for keys at the terminal the tests run on.
  std::string command = "cd '" + dir.path() + "' && '" VPHNPC_PATH "' </dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  *status = pclose(out);
  return text;
}

void ExpectNpcTicket(const std::string& bytes) {
  ASSERT_EQ(bytes.size(), 24u) << bytes;
  for (int line = 0; line < 6; ++line) {
    EXPECT_EQ(bytes[line * 4], ' ');
    EXPECT_TRUE(bytes[line * 4 + 1] >= '0' && bytes[line * 4 + 1] <= '9');
    EXPECT_EQ(bytes.substr(line * 4 + 2, 2), "\r\n");
  }
}

TEST(Vphnpc, FillsAnEmptyDirectoryWith150Tickets) {
  TempDir dir;
  int status = 0;
  std::string out = RunVphnpc(dir, &status);
  // pclose gives a wait status, not an exit code, so it has to be taken apart with the W macros.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int n = 0; n <= 149; ++n) {
    SCOPED_TRACE(n);
    ExpectNpcTicket(ReadFileBytes(dir / ("TICKET." + std::to_string(n))));
  }
  EXPECT_FALSE(PathExists(dir / "TICKET.150"));
  // Not a terminal: plain lines, no escape sequences.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  // rfind with position 0 can match at the very start only, which makes this a prefix test.
  EXPECT_EQ(out.rfind("VPHNPC.EXE  NPC Ticket Generator for Varek's Wager Den IGM\n"
                      "Version 1.10\n" + std::string(57, '=') + "\n"
                      "Writing NPC Ticket 0\nWriting NPC Ticket 1\n", 0), 0u);
  EXPECT_NE(out.find("\nWriting NPC Ticket 149\n-=[Done]=-\n"), std::string::npos);
}

TEST(Vphnpc, LeavesExistingTicketsAsTheyWereInAnyLetterCase) {
  TempDir dir;
  WriteFileBytes(dir / "ticket.3", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
  WriteFileBytes(dir / "TiCkEt.77", "odd bytes, kept");
  int status = 0;
  std::string out = RunVphnpc(dir, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFileBytes(dir / "ticket.3"), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "TiCkEt.77"), "odd bytes, kept");
  // An upper-case twin beside the existing file would mean the slot was looked up by exact name.
  EXPECT_FALSE(PathExists(dir / "TICKET.3"));
  EXPECT_FALSE(PathExists(dir / "TICKET.77"));
  EXPECT_NE(out.find("Writing NPC Ticket 2\nSkipping User Ticket\nWriting NPC Ticket 4\n"),
            std::string::npos);
  ExpectNpcTicket(ReadFileBytes(dir / "TICKET.76"));
}

class NpcInProcess : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleStartForTest(false); }
  TempDir dir_;
  // Must stay declared after dir_: it is built from dir_.path(), and it is destroyed first, while
  // the directory still exists.
  ScopedCurrentDir in_dir_{dir_.path()};
};

TEST_F(NpcInProcess, PausesOneSecondPerHeldSlotAndAKeyEndsAPause) {
  FakeClock clock(3600000);
  FakePauseKeys keys(clock);
  for (int n : {0, 100, 149}) WriteFileBytes(dir_ / ("TICKET." + std::to_string(n)), "held");
  // Pressed before the run starts, so the key is already waiting when the first held slot, 0,
  // pauses.
  keys.PressKey();
  testing::internal::CaptureStdout();
  EXPECT_EQ(NpcRun(), 0);
  testing::internal::GetCapturedStdout();
  // The waits list holds the pause lengths asked for, also for the one cut short: three held
  // slots, three times 1000.
  EXPECT_EQ(keys.waits, (std::vector<std::int64_t>{1000, 1000, 1000}));
  EXPECT_EQ(clock.slept_ms(), 2000);  // the first pause was cut short by the key
  EXPECT_EQ(ReadFileBytes(dir_ / "TICKET.100"), "held");
}

// A ticket that cannot be written (a full disk, here at slot 7) is skipped and
// leaves nothing behind, so the drawing never meets an empty ticket.
TEST_F(NpcInProcess, ASlotThatCannotBeWrittenIsSkippedAndTheRunFailsAtTheEnd) {
  FakeClock clock(0);
  FakePauseKeys keys(clock);
  // The hook's result is the errno to fail with, 0 for letting the change go ahead. The dots on
  // both sides match the hidden temporary name of slot 7 but not those of slots 70 to 79.
  SetFaultHook([](FileChange change, const std::string& path) {
    return change == FileChange::kWrite && path.find(".TICKET.7.") != std::string::npos ? ENOSPC : 0;
  });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(NpcRun(), 1);
  // Cleared before the second run below, which has to succeed in writing slot 7.
  SetFaultHook(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 ticket(s) could not be written"),
            std::string::npos);
  EXPECT_NE(out.find("Writing NPC Ticket 7\nWriting NPC Ticket 8\n"), std::string::npos);
  EXPECT_NE(out.find("-=[Done]=-"), std::string::npos);
  EXPECT_TRUE(PathExists(dir_ / "TICKET.149"));
  EXPECT_FALSE(PathExists(dir_ / "TICKET.7")) << "no empty or partial ticket";
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  // 150 slots less the failed one. The iterator also lists hidden names, so a leftover temporary
  // file would make it 150.
  EXPECT_EQ(entries, 149) << "and no hidden leftover";
  // Its re-run fills the slot.
  testing::internal::CaptureStdout();
  EXPECT_EQ(NpcRun(), 0);
  testing::internal::GetCapturedStdout();
  ExpectNpcTicket(ReadFileBytes(dir_ / "TICKET.7"));
}

// Whatever stands under a ticket's name and is not a ticket is passed over:
// a symbolic link leading out of the directory (existing target or not) is
// never followed, a directory never written into.
TEST_F(NpcInProcess, NamesThatAreNotTicketsArePassedOver) {
  FakeClock clock(0);
  FakePauseKeys keys(clock);
  TempDir outside;
  // The target does not exist, so a check that follows links would take slot 3 for free, and a
  // write through the link would create "planted".
  ASSERT_EQ(symlink((outside / "planted").c_str(), (dir_ / "ticket.3").c_str()), 0);
  WriteFileBytes(outside / "victim", "kept");
  ASSERT_EQ(symlink((outside / "victim").c_str(), (dir_ / "TICKET.4").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "TICKET.5").c_str(), 0755), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(NpcRun(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Writing NPC Ticket 2\nSkipping User Ticket\nSkipping User Ticket\n"
                     "Skipping User Ticket\nWriting NPC Ticket 6\n"),
            std::string::npos);
  EXPECT_FALSE(PathExists(outside / "planted"));
  EXPECT_EQ(ReadFileBytes(outside / "victim"), "kept");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "TICKET.5"));
}

TEST(NpcConsole, OnATerminalTheStatusLineIsRewrittenInPlace) {
  ConsoleStartForTest(true);
  testing::internal::CaptureStdout();
  ConsoleClear();
  ConsoleLine("a");
  ConsoleLine("b");
  ConsoleLine("c");
  // Three lines printed from the top of a cleared screen leave the cursor on row 4.
  int row = ConsoleRow();
  ConsoleStatus(row, 20, "Writing NPC Ticket 100");
  ConsoleStatus(row, 20, "Skipping User Ticket");
  std::string out = testing::internal::GetCapturedStdout();
  ConsoleStartForTest(false);
  EXPECT_EQ(row, 4);
  // Each status update goes to the row, overwrites 20 columns with spaces, and goes to the row
  // again before the new text.
  const std::string blank = "\x1b[4;1H" + std::string(20, ' ') + "\n\x1b[4;1H";
  EXPECT_EQ(out, "\x1b[0m\x1b[2J\x1b[Ha\nb\nc\n" + blank + "Writing NPC Ticket 100\n" + blank +
                     "Skipping User Ticket\n");
}

}  // namespace
