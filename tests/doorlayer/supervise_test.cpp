// Session supervision under the fake clock: the time field, the time limit
// and the low-time warning, midnight, the inactivity and carrier watches, the
// hang-up and the ways out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "clock.h"
#include "link/link.h"
#include "session/session.h"
#include "session_fixture.h"

namespace {

// A session of 30 minutes (allowance 32,742 ticks) started on tick kStart,
// the first tick of a whole second (18 ticks).
constexpr std::int64_t kStart = 786006;

// Sessions in UART mode, with the sysop's terminal, on the fake `caller()`.
class SuperviseTest : public DoorSessionTest {
 protected:
  void StartAt(std::int64_t tick, const DoorMessages& messages = TestMessages(),
               const DoorOptions& options = TestOptions(), int link_mode = 1) {
    devices().OneLinkForBoth();
    AtTick(tick);
    Start(messages, options, link_mode);
    caller().sends.clear();
    caller().send_times.clear();
    caller().sent.clear();
  }
  // True when the tick ended the session.
  bool TickEnds() {
    try {
      DoorSupervise(0);
    } catch (const DoorExited&) {
      return true;
    }
    return false;
  }
  bool WaitEnds() {
    try {
      DoorWaitKey();
    } catch (const DoorExited&) {
      return true;
    }
    return false;
  }
  // The first millisecond of the day's tick t.
  static std::int64_t TickStartMs(std::int64_t t) { return (t * 65536000 + 1193179) / 1193180; }
  // Ticks of the clock at send i, counted from the session's tick kStart.
  std::int64_t SendTick(int i) {
    return TicksForMs(caller().send_times[static_cast<std::size_t>(i)] % 86400000) - kStart;
  }
};

TEST_F(SuperviseTest, TimeFieldAndTimeLimit) {
  struct Case {
    const char* name;
    std::int64_t elapsed;  // ticks since the start
    const char* field;     // row 25, columns 72-80
    bool ends;
  } cases[] = {
      {"at the start: 30 minutes", 0, " 30 min. ", false},
      {"one tick short of 29 minutes left", 1092 - 19, " 30 min. ", false},
      {"30 seconds left shows 1", 32742 - 546, " 1 min.  ", false},
      {"-1 second left: no time-out yet", 32760, " 1 min.  ", false},
      {"-2 seconds left: time-out", 32778, " 1 min.  ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartAt(kStart);
    AtTick(kStart + c.elapsed);
    EXPECT_EQ(TickEnds(), c.ends);
    EXPECT_TRUE(Showed(25, 72, c.field));
    EXPECT_EQ(LocalScreenView().cells[24][71].attr, 27);
    if (c.ends) {
      // Message 18 on the first status row, the bell, message 19, the hang-up.
      EXPECT_EQ(ScreenRow(24, 70, 79), "Exceeded  ");
      EXPECT_NE(caller().sent.find("\aTime is up."), std::string::npos);
      EXPECT_EQ(caller().dtr, (std::vector<bool>{false, true}));
      EXPECT_FALSE(caller().is_open);
    } else {
      EXPECT_EQ(caller().sent.find("Time is up."), std::string::npos);
      EXPECT_TRUE(caller().dtr.empty());
    }
  }
}

// A caller who takes no output: each second of a write the link does not
// take, the watches run; the session still ends at the time limit, past the
// inactivity limit and at the sysop's Alt-H, and a caller who reads again
// gets the text whole.
TEST_F(SuperviseTest, ACallerWhoTakesNoOutputStillMeetsTheWatches) {
  struct Case {
    const char* name;
    std::int64_t elapsed;      // ticks since the start when the text is written
    std::int64_t reads_after;  // ms until the caller reads again; -1 never
    bool ends;
    std::int64_t from_ms, to_ms;  // clock time the write lasts (the hang-up's pauses included)
    std::int64_t alt_h_at = -1;   // ms into the write the sysop presses Alt-H; -1 never
  } cases[] = {
      {"the time limit, five seconds away", 32778 - 5 * 18, -1, true, 4000, 10000},
      {"the inactivity watch, 121 idle seconds", 0, -1, true, 120000, 128000},
      {"a caller who reads again after 3.5 s", 0, 3500, false, 3500, 4500},
      {"the sysop's Alt-H after 3 s", 0, -1, true, 3000, 8000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartAt(kStart);
    AtTick(kStart + c.elapsed);
    SupervisorRestartInactivity();
    const std::int64_t start = Now();
    caller().takes_nothing_until = c.reads_after < 0 ? INT64_MAX : start + c.reads_after;
    if (c.alt_h_at >= 0) devices().keyboard.PressAltAt(start + c.alt_h_at, 35);
    bool ended = false;
    try {
      DoorPrint("The booth");
    } catch (const DoorExited&) {
      ended = true;
    }
    EXPECT_EQ(ended, c.ends);
    EXPECT_GE(Now() - start, c.from_ms);
    EXPECT_LT(Now() - start, c.to_ms);
    EXPECT_EQ(caller().sent, c.ends ? "" : "The booth");
  }
}

TEST_F(SuperviseTest, DoorTimeLeftCountsWholeMinutesUsed) {
  StartAt(kStart);
  EXPECT_EQ(DoorTimeLeft(), 30);
  AtTick(kStart + 1091);
  EXPECT_EQ(DoorTimeLeft(), 30);
  AtTick(kStart + 1092);
  EXPECT_EQ(DoorTimeLeft(), 29);
}

// Minutes that are no number: an allowance of -18 ticks, -1 second at the
// start, and the first tick that finds -2 ends the call.
TEST_F(SuperviseTest, MinutesThatAreNoNumberEndTheCallAtTheFirstTickOfMinusTwo) {
  DoorMessages messages = TestMessages();
  messages[kMessageMinutes - 1] = "thirty";
  StartAt(kStart, messages);  // DoorInit's own ticks find -1
  AtTick(kStart + 9);
  EXPECT_FALSE(TickEnds());
  AtTick(kStart + 10);
  EXPECT_TRUE(TickEnds());
  EXPECT_NE(caller().sent.find("Time is up."), std::string::npos);
}

TEST_F(SuperviseTest, LowTimeWarningOnceWhenFewerThanTheThresholdRemain) {
  StartAt(kStart);
  AtTick(kStart + 32742 - 2184);  // 120 seconds left
  DoorSupervise(0);
  EXPECT_EQ(SendsHolding("Low on time."), 0);
  AtTick(kStart + 32742 - 2165);  // 119 seconds left
  DoorSupervise(0);
  EXPECT_EQ(caller().sent, "\a\r\nLow on time.\r\n");
  AtTick(kStart + 32742 - 1000);
  DoorSupervise(0);
  DoorPrint("x");
  EXPECT_EQ(SendsHolding("Low on time."), 1);
}

TEST_F(SuperviseTest, NoLowTimeWarningWithAThresholdOfZero) {
  DoorOptions options = TestOptions();
  options[kOptionLowTimeWarning - 1] = 0;
  StartAt(kStart, TestMessages(), options);
  AtTick(kStart + 32742 - 100);
  DoorSupervise(0);
  EXPECT_EQ(SendsHolding("Low on time."), 0);
}

TEST_F(SuperviseTest, WithoutStatusRowsTheWatchesStillWork) {
  DoorOptions options = TestOptions();
  options[kOptionStatusRows - 1] = 0;
  StartAt(kStart, TestMessages(), options);
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  AtTick(kStart + 32742 - 2165);
  DoorSupervise(0);
  EXPECT_EQ(SendsHolding("Low on time."), 1);
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  // The time limit.
  AtTick(kStart + 32778);
  EXPECT_TRUE(TickEnds());
  EXPECT_NE(caller().sent.find("Time is up."), std::string::npos);
  EXPECT_EQ(ScreenRow(24), std::string(80, ' '));
  // The inactivity watch.
  Restart();
  StartAt(kStart, TestMessages(), options);
  EXPECT_TRUE(WaitEnds());
  EXPECT_EQ(SendsHolding("Are you there?"), 1);
  EXPECT_EQ(SendsHolding("Idle too long."), 1);
}

TEST_F(SuperviseTest, SessionAcrossMidnightKeepsItsMinutes) {
  clock_.SetMsOfDay((23 * 3600 + 59 * 60) * 1000);
  Start(TestMessages(), TestOptions(), 1);
  clock_.Advance((11 * 60 + 30) * 1000);  // 00:10:30 the next day
  EXPECT_EQ(DoorTimeLeft(), 19);
  EXPECT_EQ(ScreenRow(25, 72, 80), " 19 min. ");
  EXPECT_EQ(TheSession().day_offset, 1573032);
  clock_.Advance(60 * 1000);
  EXPECT_EQ(DoorTimeLeft(), 18);
  EXPECT_EQ(TheSession().day_offset, 1573032);  // added once
}

// An idle wait sleeps until the next supervised event in one piece, and the
// event comes at the tick at which a wait that woke every whole second showed
// it: the first whole second (18 ticks) at which its condition holds.  FOSSIL
// sessions, which need no carrier poll: the first wait asks for exactly the
// event's deadline, and a key 1 ms after the event ends the wait.
TEST_F(SuperviseTest, TheIdleWaitSleepsUntilTheNextSupervisedEvent) {
  struct Case {
    const char* name;
    std::int64_t from;     // the wait begins this many ticks after the start
    std::int64_t due;      // the event's tick, from the start
    int option13, option17;
    std::size_t wait;      // the idle wait that asks for it: 0 the first
    std::int64_t asked;    // the tick, from the start, at which that wait began
    const char* sent;      // what the caller gets at the event ("" = nothing)
    const char* field;     // the time field afterwards ("" = no status rows)
    bool ends;
  } cases[] = {
      // 1,799 seconds left at the start; fewer than 1,740 from tick 1,084 on.
      {"the time field's minute", 0, 1098, 120, 1, 0, 0, "", " 29 min. ", false},
      // Fewer than 120 seconds left from tick 30,568 on.
      {"the low-time warning", 30000, 30582, 120, 1, 0, 30000, "Low on time.", " 2 min.  ", false},
      // -2 seconds left from tick 32,770 on.
      {"the time limit", 32742 - 546, 32778, 0, 1, 0, 32742 - 546, "Time is up.", "", true},
      // More than 90 idle seconds in the 92nd second, more than 120 in the 122nd.
      {"the inactivity warning", 0, 91 * 18, 120, 0, 0, 0, "Are you there?", "", false},
      {"the inactivity end", 0, 121 * 18, 120, 0, 1, 91 * 18, "Idle too long.", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DoorOptions options = TestOptions();
    options[kOptionLowTimeWarning - 1] = static_cast<std::int16_t>(c.option13);
    options[kOptionStatusRows - 1] = static_cast<std::int16_t>(c.option17);
    AtTick(kStart);
    Start(TestMessages(), options, 0);
    AtTick(kStart + c.from);
    DoorSupervise(0);
    caller().sends.clear();
    caller().send_times.clear();
    const std::int64_t day = Now() - Now() % 86400000;
    const std::int64_t event_ms = day + TickStartMs(kStart + c.due);
    caller().FeedAt(event_ms + 1, "k");
    clock_.idle_waits.clear();
    EXPECT_EQ(WaitEnds(), c.ends);
    ASSERT_GT(clock_.idle_waits.size(), c.wait);
    EXPECT_EQ(clock_.idle_waits[c.wait], event_ms - (day + TickStartMs(kStart + c.asked)));
    if (*c.sent != '\0') {
      const int at = SendHolding(c.sent);
      ASSERT_GE(at, 0);
      EXPECT_EQ(caller().send_times[static_cast<std::size_t>(at)], event_ms);
    }
    if (*c.field != '\0') {
      EXPECT_EQ(ScreenRow(25, 72, 80), c.field);
    }
  }
}

// Midnight is a supervised event too: the wait sleeps until the date changes,
// and the day offset grows at that moment.
TEST_F(SuperviseTest, TheIdleWaitSleepsUntilMidnight) {
  DoorOptions options = TestOptions();
  options[kOptionStatusRows - 1] = 0;
  clock_.SetMsOfDay((23 * 3600 + 59 * 60 + 30) * 1000);
  Start(TestMessages(), options, 0);
  caller().FeedAt(Now() + 30 * 1000 + 1, "k");
  clock_.idle_waits.clear();
  ASSERT_FALSE(WaitEnds());
  ASSERT_FALSE(clock_.idle_waits.empty());
  EXPECT_EQ(clock_.idle_waits[0], 30 * 1000);
  EXPECT_EQ(TheSession().day_offset, 1573032);
}

// A UART's carrier is a modem line no descriptor reports: it alone is still
// looked at every whole second.
TEST_F(SuperviseTest, OnlyAUartIsLookedAtEverySecond) {
  StartAt(kStart);  // UART
  caller().FeedAt(Now() + 10 * 1000, "k");
  clock_.idle_waits.clear();
  ASSERT_FALSE(WaitEnds());
  EXPECT_GE(clock_.idle_waits.size(), 10u);
  for (std::int64_t wait : clock_.idle_waits) EXPECT_LE(wait, 1000);
}

// A step of the wall clock (NTP, the sysop setting the time) is no time
// passing: the call keeps its minutes, the wait its count, and only a change
// of the date counts as a midnight.
TEST_F(SuperviseTest, AStepOfTheWallClockNeitherEndsNorLengthensTheCall) {
  struct Case {
    const char* name;
    std::int64_t start_ms;  // time of day at the start
    std::int64_t step_ms;
    std::int32_t day_offset;  // afterwards
  } cases[] = {
      {"30 seconds back", 12 * 3600 * 1000, -30 * 1000, 0},
      {"an hour forward", 12 * 3600 * 1000, 3600 * 1000, 0},
      {"back over midnight", 10 * 1000, -30 * 1000, 0},
      {"an hour forward over midnight", (23 * 3600 + 59 * 60 + 30) * 1000, 3600 * 1000, 1573032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    devices().OneLinkForBoth();
    clock_.SetMsOfDay(c.start_ms);
    Start(TestMessages(), TestOptions(), 1);
    caller().sends.clear();
    clock_.Advance(5 * 1000);
    clock_.StepWall(c.step_ms);
    EXPECT_FALSE(TickEnds());
    EXPECT_EQ(ScreenRow(25, 72, 80), " 30 min. ");
    EXPECT_EQ(DoorTimeLeft(), 30);
    // A key 60 seconds on ends a wait that neither warned nor ended the call.
    caller().FeedAt(Now() + 60 * 1000, "k");
    ASSERT_FALSE(WaitEnds());
    EXPECT_EQ(DoorInkey(), "k");
    EXPECT_EQ(SendsHolding("Are you there?"), 0);
    EXPECT_EQ(SendsHolding("Time is up."), 0);
    EXPECT_EQ(DoorTimeLeft(), 29);
    EXPECT_EQ(TheSession().day_offset, c.day_offset);
  }
}

// ---- Inactivity ----------------------------------------------------------

TEST_F(SuperviseTest, InactivityWatchWarnsPastTheLimitLessThirtyAndEndsPastTheLimit) {
  struct Case {
    const char* name;
    std::int32_t r, n;
    bool warns, ends;
  } cases[] = {
      {"90 idle seconds", 1000, 1090, false, false},
      {"91 idle seconds", 1000, 1091, true, false},
      {"120 idle seconds", 1000, 1120, true, false},
      {"121 idle seconds", 1000, 1121, true, true},
      {"across midnight, 15 seconds", 87380, 5, false, false},
      {"across midnight, 91 seconds", 87380, 81, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartAt(kStart);
    TheSession().inactivity_warned = false;
    bool ended = false;
    try {
      SupervisorInactivity(c.r, c.n);
    } catch (const DoorExited&) {
      ended = true;
    }
    EXPECT_EQ(SendsHolding("\a") + SendsHolding("Are you there?\r\n") == 2, c.warns);
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(SendsHolding("Idle too long.\r\n"), c.ends ? 1 : 0);
  }
}

TEST_F(SuperviseTest, IdleWaitWarnsOnceThenHangsUpAndExits) {
  StartAt(kStart);
  EXPECT_TRUE(WaitEnds());
  const int warning = SendHolding("Are you there?");
  const int hang_up = SendHolding("Idle too long.");
  ASSERT_GE(warning, 1);
  ASSERT_GT(hang_up, warning);
  EXPECT_EQ(SendsHolding("Are you there?"), 1);
  EXPECT_EQ(caller().sends[static_cast<std::size_t>(warning - 1)], "\a");
  // Whole seconds are 18 ticks: the warning in the 92nd second, the hang-up text in the 122nd.
  EXPECT_GE(SendTick(warning), 91 * 18);
  EXPECT_LT(SendTick(warning), 92 * 18);
  EXPECT_GE(SendTick(hang_up), 121 * 18);
  EXPECT_LT(SendTick(hang_up), 122 * 18);
  // 54 ticks later the line drops for option 1 ticks, then the door ends.
  ASSERT_EQ(caller().dtr, (std::vector<bool>{false, true}));
  const std::int64_t text_ms = caller().send_times[static_cast<std::size_t>(hang_up)];
  EXPECT_NEAR(static_cast<double>(caller().dtr_times[0] - text_ms), static_cast<double>(TicksMs(54)), 2.0);
  EXPECT_NEAR(static_cast<double>(caller().dtr_times[1] - caller().dtr_times[0]), static_cast<double>(TicksMs(55)), 2.0);
  EXPECT_EQ(ScreenRow(25, 30, 50).find("Leaving") != std::string::npos, true);
  EXPECT_FALSE(caller().is_open);
}

TEST_F(SuperviseTest, TheInactivityLimitIsOption3) {
  DoorOptions options = TestOptions();
  options[kOptionInactivitySeconds - 1] = 60;  // options 1, 4, 13 keep other values
  StartAt(kStart, TestMessages(), options);
  EXPECT_TRUE(WaitEnds());
  const int warning = SendHolding("Are you there?");
  const int hang_up = SendHolding("Idle too long.");
  ASSERT_GE(warning, 0);
  EXPECT_GE(SendTick(warning), 31 * 18);
  EXPECT_LT(SendTick(warning), 32 * 18);
  EXPECT_GE(SendTick(hang_up), 61 * 18);
  EXPECT_LT(SendTick(hang_up), 62 * 18);
}

TEST_F(SuperviseTest, AKeyAfterTheWarningEndsTheWaitAndTheNextWaitCountsAfresh) {
  StartAt(kStart);
  // The key comes with the first tick of the 100th second: the next wait's
  // whole seconds are counted from there.
  caller().FeedAt(Now() - Now() % 86400000 + TickStartMs(kStart + 100 * 18), "k");
  ASSERT_FALSE(WaitEnds());
  EXPECT_EQ(SendsHolding("Are you there?"), 1);
  EXPECT_EQ(DoorInkey(), "k");
  // The new wait warns again, 91 of its own seconds on.
  const std::int64_t second_wait = TicksNow();
  EXPECT_TRUE(WaitEnds());
  EXPECT_EQ(SendsHolding("Are you there?"), 2);
  const int hang_up = SendHolding("Idle too long.");
  EXPECT_GE(SendTick(hang_up) + kStart - second_wait, 121 * 18);
  EXPECT_LT(SendTick(hang_up) + kStart - second_wait, 122 * 18);
}

TEST_F(SuperviseTest, AWaitAcrossMidnightCountsNoDayOfInactivity) {
  devices().OneLinkForBoth();
  clock_.SetMsOfDay((23 * 3600 + 59 * 60 + 30) * 1000);
  Start(TestMessages(), TestOptions(), 1);
  caller().sends.clear();
  caller().FeedAt(Now() + 80 * 1000, "k");  // 00:00:50
  ASSERT_FALSE(WaitEnds());
  EXPECT_EQ(SendsHolding("Are you there?"), 0);
  EXPECT_EQ(DoorInkey(), "k");
  // Idle again from 00:00:50: the warning comes 91 seconds later, not at once.
  const std::int64_t from = Now();
  EXPECT_TRUE(WaitEnds());
  const int warning = SendHolding("Are you there?");
  ASSERT_GE(warning, 0);
  EXPECT_GT(caller().send_times[static_cast<std::size_t>(warning)] - from, 89 * 1000);
}

// ---- Carrier ---------------------------------------------------------------

TEST_F(SuperviseTest, CarrierLossDuringAWaitEndsTheSession) {
  StartAt(kStart);
  caller().DropCarrierAt(Now() + 5000);
  EXPECT_TRUE(WaitEnds());
  EXPECT_NE(Showed(25, 1, "Carrier lost"), false);
  EXPECT_EQ(LocalScreenView().cells[24][0].attr, 27);
  // The caller gets no text, the line is not dropped, option 4 ticks pass.
  EXPECT_EQ(SendsHolding("Carrier lost"), 0);
  EXPECT_TRUE(caller().dtr.empty());
  EXPECT_FALSE(caller().is_open);
  EXPECT_LT(TicksNow() - kStart, 6 * 19 + 18 + 2);
}

TEST_F(SuperviseTest, CarrierLossDuringAPromptEndsTheSession) {
  StartAt(kStart);
  caller().DropCarrierAt(Now() + 3000);
  std::string keys = "PL";
  std::string answer = "untouched";
  EXPECT_THROW(DoorPrompt("Choose: ", keys, answer, 0), DoorExited);
  EXPECT_EQ(answer, "untouched");
  EXPECT_NE(Showed(25, 1, "Carrier lost"), false);
  // Found within a second of the drop, then option 4 (18) ticks of waiting.
  EXPECT_LT(TicksNow() - kStart, (3 + 1) * 19 + 18 + 2);
}

TEST_F(SuperviseTest, Option7ZeroNeverAsksForTheCarrier) {
  DoorOptions options = TestOptions();
  options[kOptionWatchCarrier - 1] = 0;
  StartAt(kStart, TestMessages(), options);
  caller().DropCarrier();
  caller().carrier_queries = 0;
  EXPECT_TRUE(WaitEnds());  // only the inactivity watch ends it
  EXPECT_EQ(caller().carrier_queries, 0);
  EXPECT_EQ(SendsHolding("Idle too long."), 1);
}

TEST_F(SuperviseTest, LocalModeNeverAsksTheLinkAndNeverDropsDtr) {
  StartAt(kStart, TestMessages("0"));
  devices().keyboard.TypeAt(Now() + 2000, "a");
  EXPECT_EQ(DoorGetKey(), "a");
  DoorHangUp();
  EXPECT_TRUE(WaitEnds());
  for (const FakeLink* link : {&devices().fossil, &devices().uart}) {
    EXPECT_EQ(link->carrier_queries, 0);
    EXPECT_EQ(link->receive_queries, 0);
    EXPECT_TRUE(link->dtr.empty());
    EXPECT_EQ(link->opens, 0);
  }
  // DoorExit in local mode clears the console instead of showing message 17.
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
}

TEST_F(SuperviseTest, HangUpShowsMessage14AndDropsDtrForOption1Ticks) {
  StartAt(kStart);
  const std::int64_t before = Now();
  DoorHangUp();
  EXPECT_TRUE(Showed(25, 1, "Hanging up"));
  EXPECT_EQ(caller().dtr, (std::vector<bool>{false, true}));
  EXPECT_NEAR(static_cast<double>(Now() - before), static_cast<double>(TicksMs(55)), 2.0);
  EXPECT_TRUE(caller().is_open);  // the session goes on
}

TEST_F(SuperviseTest, SignalsEndTheSessionAsTheCarrierWatchDoes) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Restart();
    DoorOptions options = TestOptions();
    options[kOptionWatchCarrier - 1] = 0;  // a signal ends the session even without the carrier watch
    StartAt(kStart, TestMessages(), options);
    raise(sig);
    EXPECT_TRUE(WaitEnds());
    EXPECT_NE(Showed(25, 1, "Carrier lost"), false);
    EXPECT_FALSE(caller().is_open);
    EXPECT_LT(TicksNow() - kStart, 18 + 2);  // at once, then option 4 ticks
  }
  // The dispositions are given back with the session.
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace
