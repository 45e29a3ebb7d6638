/*
 * Checks what happens to a run-time error: the text of its log record, the retry of a step that
 * meets a lock, and the logging and announcement that end the program. A fake clock fixes the time
 * stamp and takes the pauses. The handler is state of the whole process, so a test installs it
 * before calling Step or FatalError and the fixture removes it afterwards. Cases that end the
 * process run as exit tests, in a child whose files the parent can still read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "fake_clock.h"
#include "fatal.h"
#include "file_io.h"
#include "jackpot_change.h"
#include "records.h"
#include "temp_dir.h"

namespace {

// Milliseconds since midnight: 75,933 seconds times 1000.
constexpr std::int64_t kAt = (21 * 3600 + 5 * 60 + 33) * 1000LL;  // 21:05:33

// The designed lines stand where they always stood; the file or step that
// failed follows them as one more line.
TEST(ErrorLog, RecordsOfTheTwoPrograms) {
  FakeClock clock(kAt);
  const std::string head = "07-04-1995    21:05:33\r\n";
  // The program line depends on program and code. The door has none; the drawing puts it before
  // the line holding one space for 53 and 62, after it for 2 and 422, and leaves it out for 16. A
  // code without a text of its own, such as 999, reads "Unprintable error".
  struct Row {
    Program program;
    int code;
    const char* detail;
    std::string rest;
  } rows[] = {
      {Program::kDoor, 53, "", "Error Code:  53   File not found\r\nContact Technical Support\r\n \r\n"},
      {Program::kDoor, 53, "GP.DAT",
       "Error Code:  53   File not found\r\nContact Technical Support\r\n \r\nGP.DAT\r\n"},
      {Program::kDraw, 53, "",
       "Error Code:  53   File not found\r\nContact Technical Support\r\nProgram: VPHDRAW\r\n \r\n"},
      {Program::kDraw, 53, "GP.DAT",
       "Error Code:  53   File not found\r\nContact Technical Support\r\nProgram: VPHDRAW\r\n \r\n"
       "GP.DAT\r\n"},
      {Program::kDraw, 62, "",
       "Error Code:  62   Input past end of file\r\nContact Technical Support\r\nProgram: VPHDRAW\r\n \r\n"},
      {Program::kDraw, 2, "",
       "Error Code:  2   Syntax error\r\nContact Technical Support\r\n \r\nProgram: VPHDRAW\r\n"},
      {Program::kDraw, 2, "step",
       "Error Code:  2   Syntax error\r\nContact Technical Support\r\n \r\nProgram: VPHDRAW\r\nstep\r\n"},
      {Program::kDraw, 422, "",
       "Error Code:  422   Property not found\r\nContact Technical Support\r\n \r\nProgram: VPHDRAW\r\n"},
      {Program::kDraw, 16, "",
       "Error Code:  16   String formula too complex\r\nContact Technical Support\r\n \r\n"},
      {Program::kDraw, 16, "step",
       "Error Code:  16   String formula too complex\r\nContact Technical Support\r\n \r\nstep\r\n"},
      {Program::kDoor, 999, "", "Error Code:  999   Unprintable error\r\nContact Technical Support\r\n \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + " " + row.detail);
    EXPECT_EQ(ErrorLogRecord(row.program, row.code, row.detail), head + row.rest);
  }
}

class InDirectory : public ::testing::Test {
 protected:
  void TearDown() override { RemoveFatalHandler(); }
  TempDir dir_;
  // Must stay below dir_: it is built from dir_'s path, and being destroyed first it is gone
  // before the directory is.
  ScopedCurrentDir in_dir_{dir_.path()};
};

// Releases a lock after a number of pauses, as another node finishing its write.
class ReleasingKeys : public KeyWait {
 public:
  ReleasingKeys(FakeClock& clock, FileHandle& holder, int pauses)
      : clock_(clock), holder_(holder), left_(pauses) {
    SetPauseKeys(this);
  }
  // Takes the pointer back, so that no later pause calls a destroyed object.
  ~ReleasingKeys() override { SetPauseKeys(nullptr); }
  bool WaitKey(std::int64_t ms) override {
    waits.push_back(ms);
    clock_.SleepMs(ms);
    // With 3 pauses left_ goes 2, 1, 0, and the third closes the handle and with it the lock;
    // further pauses go below 0 and close nothing.
    if (--left_ == 0) holder_.Close();
    return false;
  }
  std::vector<std::int64_t> waits;

 private:
  FakeClock& clock_;
  FileHandle& holder_;
  int left_;
};

// The exit status carries the last digit of the code, so 53 ends with 43 and 61 with 41. _exit
// does not flush stdio, hence the fflush before it.
[[noreturn]] void AnnounceForTest(const RunError& error) {
  std::fprintf(stdout, "An Fatal Error has occured Contact Sysop\n");
  std::fflush(stdout);
  _exit(40 + error.code % 10);
}

TEST_F(InDirectory, LockConflictsAreWaitedOutInTwoSecondSteps) {
  FakeClock clock(kAt);
  WriteFileBytes("GP.DAT", " 800\r\n");
  FileHandle other_node = OpenFile("GP.DAT", OpenMode::kBytes);
  LockRange(other_node, 0, 0, true);
  ReleasingKeys keys(clock, other_node, 3);
  InstallFatalHandler(Program::kDraw, AnnounceForTest);

  int runs = 0;
  // Runs 1 to 3 meet the lock and a pause follows each; the third pause frees the file, so run 4
  // adds 100 to 800.
  std::int32_t jackpot = Step([&] {
    ++runs;
    return AddToJackpot("GP.DAT", "100");
  });
  EXPECT_EQ(jackpot, 900);
  EXPECT_EQ(runs, 4);  // the step ran again from its start after each pause
  EXPECT_EQ(keys.waits, (std::vector<std::int64_t>{2000, 2000, 2000}));
  EXPECT_FALSE(PathExists("error.log"));
}

TEST_F(InDirectory, WithoutTheHandlerAConflictIsNotRetried) {
  WriteFileBytes("GP.DAT", " 800\r\n");
  FileHandle other_node = OpenFile("GP.DAT", OpenMode::kBytes);
  LockRange(other_node, 0, 0, true);
  // No handler is installed here, so Step passes the conflict straight to its caller.
  EXPECT_THROW(Step([] { return ReadJackpot("GP.DAT"); }), RunError);
}

TEST_F(InDirectory, OtherErrorsAreLoggedThenAnnounced) {
  FakeClock clock(kAt);
  WriteFileBytes("error.log", "earlier\r\n");
  InstallFatalHandler(Program::kDraw, AnnounceForTest);
  auto read_missing = [] {
    try {
      Step([] { return ReadJackpot("GP.DAT"); });
    } catch (const RunError& error) {
      FatalError(error);
    }
  };
  // The child's record stays on disk, so the parent finds it below along with that of the next
  // call. The clock stands still, which makes the two records equal.
  EXPECT_EXIT(read_missing(), testing::ExitedWithCode(43), "") << "error 53 takes no retry";
  EXPECT_EXIT(FatalError(RunError(53, "GP.DAT")), testing::ExitedWithCode(43), "");
  EXPECT_EQ(ReadFileBytes("error.log"),
            "earlier\r\n" + ErrorLogRecord(Program::kDraw, 53, "GP.DAT") +
                ErrorLogRecord(Program::kDraw, 53, "GP.DAT"))
      << "each record names the file after the designed lines";
}

// An error.log that cannot be written (here a directory stands under its
// name, as a full disk or a read-only directory would refuse it): the
// drawing puts the record on standard error with the reason; the door,
// whose standard files may be the caller's line, does not.
TEST_F(InDirectory, ARecordThatCannotBeWrittenGoesToStandardErrorFromTheDrawing) {
  FakeClock clock(kAt);
  ASSERT_EQ(mkdir("error.log", 0755), 0);
  InstallFatalHandler(Program::kDraw, AnnounceForTest);
  // The pattern is anchored at both ends, so standard error may hold nothing else; the
  // announcement goes to standard output. The first line gives the reason error.log failed, while
  // the record keeps the original error 61, with plain LF line ends.
  EXPECT_EXIT(FatalError(RunError(61, "data/GP.DAT")), testing::ExitedWithCode(41),
              "^VPHDRAW: Path/File access error \\(error.log\\): this record could not be written "
              "there:\n07-04-1995    21:05:33\nError Code:  61   Disk full\nContact Technical "
              "Support\nProgram: VPHDRAW\n \ndata/GP.DAT\n$");
  // This call returns instead of ending the process, so its output is captured here without a
  // child.
  testing::internal::CaptureStderr();
  RecordInErrorLog(Program::kDoor, ErrorLogRecord(Program::kDoor, 61, "data/GP.DAT"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
