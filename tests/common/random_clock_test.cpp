#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "clock.h"
#include "fake_clock.h"
#include "pause.h"
#include "random.h"
#include "signal_child.h"

namespace {

constexpr std::int64_t kHour = 3600000;

TEST(Clock, TicksTimeOfDayAndTexts) {
  FakeClock clock(21 * kHour + 5 * 60000 + 33 * 1000 + 400);
  EXPECT_EQ(DateText(), "07-04-1995");
  EXPECT_EQ(TimeText(), "21:05:33");
  clock.Advance(200);  // 33.6 s rounds up
  EXPECT_EQ(TimeText(), "21:05:34");

  clock.SetMsOfDay(0);
  EXPECT_EQ(TimerTicks(), 0);
  EXPECT_FLOAT_EQ(TimeOfDay(), 0.0f);
  clock.SetMsOfDay(1000);
  EXPECT_EQ(TimerTicks(), 18);  // 18.2 a second, rounded down
  clock.SetMsOfDay(10000);
  EXPECT_EQ(TimerTicks(), 182);
  clock.SetMsOfDay(86399999);
  EXPECT_EQ(TimerTicks(), 1573040);  // the last tick of the day
  clock.Advance(1);  // midnight: the count starts again and the date moves on
  EXPECT_EQ(TimerTicks(), 0);
  EXPECT_EQ(DateText(), "07-05-1995");
}

TEST(Clock, TimeOfDayStepsWithTheTicks) {
  FakeClock clock(12 * kHour);
  float first = TimeOfDay();
  clock.Advance(20);  // less than one tick (about 55 ms)
  EXPECT_EQ(TimeOfDay(), first);
  clock.Advance(40);
  EXPECT_GT(TimeOfDay(), first);
  EXPECT_NEAR(TimeOfDay(), 43200.05, 0.02);
}

TEST(Random, DrawFollowsTheGeneratorConstants) {
  RandomSetState(kRandomStartState);
  std::uint64_t expected = (0x050000ULL * 16598013 + 12820163) % 16777216;
  EXPECT_DOUBLE_EQ(RandomNext(), static_cast<double>(expected) / 16777216.0);
  EXPECT_EQ(RandomState(), expected);
}

TEST(Random, ReseedReplacesBits8To23FromTheWidenedTime) {
  for (float t : {0.0f, 1.0f, 43200.05f, 86399.99f, 0.01f}) {
    SCOPED_TRACE(t);
    double wide = static_cast<double>(t);
    unsigned char b[8];
    std::memcpy(b, &wide, 8);  // x86: little-endian bytes
    std::uint32_t seed = ((b[4] | b[5] << 8) ^ (b[6] | b[7] << 8)) & 0xFFFF;
    RandomSetState(0xABCDEF);
    RandomReseed(t);
    EXPECT_EQ(RandomState(), (seed << 8) | 0xEF);
  }
}

TEST(Random, TwoReseedsWithOneTimeLeaveTheStateUnchanged) {
  RandomSetState(0x123456);
  RandomReseed(5000.25f);
  std::uint32_t once = RandomState();
  RandomReseed(5000.25f);
  EXPECT_EQ(RandomState(), once);
}

TEST(Random, DigitsWithTheClockHeldStillRepeatWithPeriod256) {
  FakeClock clock(8 * kHour + 1234);
  RandomSetState(kRandomStartState);
  std::vector<int> digits;
  std::set<std::uint32_t> low_bytes;
  for (int i = 0; i < 512; ++i) {
    digits.push_back(RandomDigit());
    low_bytes.insert(RandomState() & 0xFF);
  }
  EXPECT_EQ(low_bytes.size(), 256u);  // the low 8 bits step through every value
  for (int i = 0; i < 256; ++i) EXPECT_EQ(digits[i], digits[i + 256]) << i;
  // ...and not with any shorter period.
  for (int period = 1; period < 256; ++period) {
    bool repeats = true;
    for (int i = 0; i + period < 512 && repeats; ++i) repeats = digits[i] == digits[i + period];
    EXPECT_FALSE(repeats) << "period " << period;
  }
}

TEST(Random, DigitsStayWithin0To9) {
  FakeClock clock(0);
  std::set<int> seen;
  for (int i = 0; i < 20000; ++i) {
    int d = RandomDigit();
    ASSERT_GE(d, 0);
    ASSERT_LE(d, 9);
    seen.insert(d);
    clock.Advance(i % 7 == 0 ? 55 : 3);
  }
  EXPECT_EQ(seen.size(), 10u);
}

// The console programs' pause on a terminal of their own (a pty whose
// session this test's child leads).  In the foreground a key typed ends it
// and the terminal's settings come back; a background job of that terminal
// (a shell's "&", or timeout(1), which gives its command a process group of
// its own) sleeps the pause out without touching the terminal, where setting
// it would stop the program on SIGTTOU.  Exit codes of the child: 0 as
// expected, 4 stopped, others a wrong result.
TEST(Pause, OnATerminalOnlyTheForegroundJobSetsIt) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background job" : "foreground");
    int master = -1;
    const pid_t leader = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(leader, 0);
    if (leader == 0) {
      termios before{};
      tcgetattr(STDIN_FILENO, &before);
      const pid_t job = fork();
      if (job == 0) {
        if (background) setpgid(0, 0);
        FakeClock clock;
        Pause(1);
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        if (after.c_lflag != before.c_lflag) _exit(5);
        if (background) _exit(clock.slept_ms() == 1000 ? 0 : 6);
        _exit(clock.slept_ms() == 0 ? 0 : 7);  // the key ended it, no sleep
      }
      if (background) setpgid(job, job);
      int status = 0;
      waitpid(job, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        SignalChild(job, SIGKILL);
        waitpid(job, &status, 0);
        _exit(4);
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 8);
    }
    if (!background) {
      ASSERT_EQ(write(master, "x", 1), 1);  // the key, waiting already
    }
    int status = 0;
    ASSERT_EQ(waitpid(leader, &status, 0), leader);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: stopped by SIGTTOU";
  }
}

}  // namespace
