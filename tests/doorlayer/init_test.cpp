// Door session set-up: page length and status rows, local / FOSSIL / UART
// choice, the display choice, the tables and their range checks.
#include <gtest/gtest.h>

#include <string>

#include "clock.h"
#include "error.h"
#include "link/link.h"
#include "session/session.h"
#include "session_fixture.h"

namespace {

using InitTest = DoorSessionTest;

TEST_F(InitTest, PageLengthAndStatusRows) {
  struct Case {
    const char* name;
    int option6;
    int page_length;
    int option17;
    bool row24_shows_name_of_door;  // message 24 on row 24
    bool row25_is_status;
  } cases[] = {
      {"door program's 23", 23, 23, 1, true, true},
      {"24: only row 25", 24, 24, 1, false, true},
      {"25: no status rows", 25, 25, 0, false, false},
      {"above 25 counts as 25", 30, 25, 0, false, false},
      {"10: rows 11-25 are status rows", 10, 10, 1, true, true},
      {"0 counts as 1", 0, 1, 1, true, true},
      {"below 0 counts as 1", -5, 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DoorOptions options = TestOptions();
    options[kOptionWindowRows - 1] = static_cast<std::int16_t>(c.option6);
    Start(TestMessages(), options);
    EXPECT_EQ(TheSession().page_length, c.page_length);
    EXPECT_EQ(SessionOption(kOptionStatusRows), c.option17);
    EXPECT_EQ(LocalScreenView().top, 1);
    EXPECT_EQ(LocalScreenView().bottom, c.page_length);
    const std::uint8_t status_colour = 27;
    if (c.row24_shows_name_of_door) {
      EXPECT_EQ(ScreenRow(24, 1, 17), "Varek's Wager Den");
      EXPECT_EQ(LocalScreenView().cells[23][0].attr, status_colour);
    } else {
      EXPECT_EQ(ScreenRow(24), std::string(80, ' '));
    }
    if (c.row25_is_status) {
      EXPECT_EQ(ScreenRow(25, 1, 12), " Jane Caller");
      EXPECT_EQ(ScreenRow(25, 42, 59), "Connected (Fossil)");
      EXPECT_EQ(LocalScreenView().cells[24][0].attr, status_colour);
      EXPECT_EQ(LocalScreenView().cells[24][79].attr, status_colour);
    } else {
      EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
      EXPECT_EQ(LocalScreenView().cells[24][0].attr, 7);
    }
    // Text written to the window never reaches the status rows.
    for (int i = 0; i < 40; ++i) DoorPrintLine("line");
    if (c.row25_is_status) {
      EXPECT_EQ(ScreenRow(25, 2, 12), "Jane Caller");
    }
  }
}

TEST_F(InitTest, WholeConsoleClearedFirst) {
  for (int row = 1; row <= 25; ++row) StatusWrite(std::string(80, '#'), row, 1, 0x4F);
  DoorOptions options = TestOptions();
  options[kOptionWindowRows - 1] = 25;  // no status rows to cover anything up
  Start(TestMessages(), options);
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(ScreenRow(row), std::string(80, ' '));
  }
  EXPECT_EQ(LocalScreenView().cells[24][79].attr, 7);
}

TEST_F(InitTest, LocalModeOpensNoLink) {
  Start(TestMessages("0"), TestOptions(), 0);
  EXPECT_EQ(link_mode_, -1);
  EXPECT_EQ(caller().presence_queries, 0);
  EXPECT_EQ(caller().opens, 0);
  EXPECT_EQ(devices().uart.opens, 0);
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_TRUE(TheSession().local);
  EXPECT_EQ(TheSession().link_state, -1);
  EXPECT_EQ(ScreenRow(25, 42, 51), "Local Mode");
  EXPECT_EQ(SessionText(kMessageConnection), "Connected");
  EXPECT_FALSE(LinkCarrierLost());
  // The local screen is drawn on the terminal.
  EXPECT_TRUE(devices().display.is_open);
  EXPECT_FALSE(devices().display.shows.empty());
}

TEST_F(InitTest, FossilDriverPresent) {
  Start(TestMessages(" 3"), TestOptions(), 0, 2);
  EXPECT_EQ(link_mode_, 0);
  EXPECT_EQ(caller().opens, 1);
  EXPECT_EQ(devices().uart.opens, 0);
  EXPECT_EQ(caller().settings.port, 3);
  EXPECT_EQ(caller().settings.flow, 2);
  EXPECT_EQ(caller().settings.speed, 0);
  EXPECT_EQ(caller().settings.data_bits, 8);
  EXPECT_EQ(caller().settings.parity, 'N');
  EXPECT_EQ(caller().settings.stop_bits, 1);
  EXPECT_EQ(status_, 0x1954);
  EXPECT_EQ(TheSession().link_state, 1);
  EXPECT_EQ(LinkCarrierMode(), 1);
  EXPECT_EQ(SessionText(kMessageConnection), "Connected (Fossil)");
  EXPECT_EQ(ScreenRow(25, 42, 59), "Connected (Fossil)");
  // Standard output belongs to the caller: the local screen stays in memory.
  EXPECT_EQ(devices().display.opens, 0);
  EXPECT_EQ(TheSession().display, nullptr);
  EXPECT_EQ(TheSession().keyboard, nullptr);
}

TEST_F(InitTest, FossilRequestedWithoutDriverFallsBackToTheUart) {
  caller().present = false;
  Start(TestMessages("2"), TestOptions(), 0, 2);
  EXPECT_EQ(link_mode_, 1);
  EXPECT_EQ(caller().opens, 0);
  EXPECT_EQ(devices().uart.opens, 1);
  EXPECT_EQ(devices().uart.settings.port, 2);
  EXPECT_EQ(TheSession().link_state, 0);
  EXPECT_EQ(SessionText(kMessageConnection), "Connected");
  EXPECT_EQ(ScreenRow(25, 42, 60), "Connected          ");
  EXPECT_EQ(LinkCarrierMode(), 1);
  // The sysop's terminal shows the session in UART mode.
  EXPECT_TRUE(devices().display.is_open);
  EXPECT_EQ(TheSession().keyboard, &devices().keyboard);
}

TEST_F(InitTest, UartAskedForDirectlyMakesNoFossilQuery) {
  Start(TestMessages("1"), TestOptions(), 1, 1);
  EXPECT_EQ(link_mode_, 1);
  EXPECT_EQ(devices().uart.opens, 1);
  EXPECT_EQ(devices().uart.settings.flow, 1);
  EXPECT_EQ(caller().opens, 0);
  EXPECT_EQ(caller().presence_queries, 0);
}

TEST_F(InitTest, Option19DecidesWhetherTheLocalScreenReadsAvatar) {
  struct Case {
    const char* name;
    std::int16_t option19;
    std::uint8_t attr;   // after 22, 1, 31 went to the local screen
    const char* shown;   // row 1, columns 1-2
  } cases[] = {
      {"option 19 = 1: AVATAR read", 1, 0x1F, "  "},
      {"option 19 = 0: 22 vanishes, the rest is text", 0, 0x07, "\x01\x1f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DoorOptions options = TestOptions();
    options[kOptionLocalAvatar - 1] = c.option19;
    Start(TestMessages("1", "1"), options);  // ANSI: the clear leaves attribute 7
    LocalWrite(std::string{22, 1, 31});
    EXPECT_EQ(LocalScreenView().attr, c.attr);
    EXPECT_EQ(ScreenRow(1, 1, 2), c.shown);
  }
}

TEST_F(InitTest, EndsWithAClearScreenForTheCaller) {
  Start(TestMessages("1", "1"), TestOptions());
  // The whole output of set-up is compared, so nothing else may be sent. ANSI gets a colour reset,
  // a clear and a cursor home; plain text gets a single form feed.
  EXPECT_EQ(caller().sent, "\x1b[0m\x1b[2J\x1b[H");
  Restart();
  Start(TestMessages("1", "0"), TestOptions());
  EXPECT_EQ(caller().sent, "\f");
}

TEST_F(InitTest, DisplayChoice) {
  struct Case {
    int link_state;
    bool terminal;
    bool expected;
  } cases[] = {{-1, true, true},  {0, true, true},   {1, true, false},
               {-1, false, false}, {0, false, false}, {1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.link_state) + (c.terminal ? " terminal" : " no terminal"));
    // The terminal is used when there is one and the link is not FOSSIL; the six cases are all the
    // combinations.
    EXPECT_EQ(UseTerminalDisplay(c.link_state, c.terminal), c.expected);
  }
}

TEST_F(InitTest, MonochromeTerminalSetsTheEmulatorsFlag) {
  devices().display.monochrome = true;
  Start(TestMessages("0"), TestOptions());
  EXPECT_TRUE(LocalScreenView().monochrome);
  // In colour this would give 0x1E, bright yellow on blue. Monochrome keeps the 1 and ignores 33
  // and 44, which leaves 7 + 8 = 0x0F.
  DoorWrite("\x1b[1;33;44m");
  EXPECT_EQ(LocalScreenView().attr, 0x0F);  // bright only; colours ignored
}

TEST_F(InitTest, TerminalThatCannotBeOpenedLeavesTheScreenInMemory) {
  devices().display.open_succeeds = false;
  Start(TestMessages("0"), TestOptions());
  EXPECT_EQ(TheSession().display, nullptr);
  DoorPrint("still works");
  EXPECT_EQ(ScreenRow(1, 1, 11), "still works");
}

TEST_F(InitTest, NumbersInMessages) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"", 0},          {"0", 0},        {"1", 1},       {"  2", 2},
      {"-3", -3},       {"12abc", 12},   {"abc", 0},     {"- 5", 0},
      {"+4", 0},        {"\t7", 0},      {"007", 7},     {"2147483647", 2147483647},
      {"99999999999", 2147483647},       {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Leading spaces are skipped, one minus may stand directly before the digits, and reading
    // stops at the first other character. A plus or a tab is not accepted and gives 0, and values
    // too large are held at the 32-bit limits.
    EXPECT_EQ(MessageNumber(c.text), c.value);
  }
}

TEST_F(InitTest, MessageThatIsNoNumberMeansLocalModeAndPlainText) {
  // Neither text starts with a number, so both read as 0: port 0 is local mode and emulation 0 is
  // plain text, for which colour codes are empty.
  Start(TestMessages("COM1", "ANSI"), TestOptions());
  EXPECT_EQ(link_mode_, -1);
  EXPECT_EQ(TheSession().emulation, 0);
  EXPECT_EQ(DoorColorCode(14, 1), "");
}

TEST_F(InitTest, SetTextAndSetOptionRefuseNumbersOutsideTheTables) {
  Start(TestMessages(), TestOptions());
  for (int n : {0, -1, 38, 1000}) {
    SCOPED_TRACE(n);
    try {
      DoorSetText(n, "x");
      // Reached when no error was thrown. It records the failure without ending the test, so the
      // remaining numbers are still tried.
      ADD_FAILURE() << "DoorSetText accepted " << n;
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kIllegalFunctionCall);
    }
  }
  for (int n : {0, -1, 21, 1000}) {
    SCOPED_TRACE(n);
    try {
      DoorSetOption(n, 1);
      ADD_FAILURE() << "DoorSetOption accepted " << n;
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kIllegalFunctionCall);
    }
  }
  // The first and last entry of each table must be accepted; 37 and 20 are the table sizes.
  DoorSetText(1, "first");
  DoorSetText(37, "last");
  DoorSetOption(1, -7);
  DoorSetOption(20, 32767);
  EXPECT_EQ(SessionText(1), "first");
  EXPECT_EQ(SessionText(37), "last");
  EXPECT_EQ(SessionOption(1), -7);
  EXPECT_EQ(SessionOption(20), 32767);
}

TEST_F(InitTest, NewStatusTextShowsAtTheNextFullRedraw) {
  Start(TestMessages(), TestOptions());
  DoorSetText(kMessageStatusTitle, "Another Door");
  DoorPrint("x");
  EXPECT_EQ(ScreenRow(24, 1, 17), "Varek's Wager Den");
  DoorSupervise(1);
  EXPECT_EQ(ScreenRow(24, 1, 17), "Another Door     ");
}

TEST_F(InitTest, TablesAreCopied) {
  DoorMessages messages = TestMessages();
  DoorOptions options = TestOptions();
  Start(messages, options);
  messages[kMessageCallerName - 1] = "Changed";
  options[kOptionStatusColour - 1] = 0;
  DoorSupervise(1);
  EXPECT_EQ(ScreenRow(25, 2, 12), "Jane Caller");
  EXPECT_EQ(LocalScreenView().cells[24][0].attr, 27);
}

TEST_F(InitTest, SessionClockStartsAtInit) {
  Start(TestMessages(), TestOptions());
  EXPECT_EQ(TheSession().clock_start, TimerTicks());
  // At 18.2 timer ticks a second a minute is 1092 ticks, so this is 30 minutes less about one
  // second: 32742.
  EXPECT_EQ(TheSession().allowance, 30 * 1092 - 18);
  EXPECT_EQ(TheSession().day_offset, 0);
  EXPECT_FALSE(TheSession().low_time_warned);
}

TEST_F(InitTest, CloseForEachLinkAndEmulation) {
  struct Case {
    const char* name;
    bool fossil;
    const char* emulation;
    std::string reset;  // sent to the caller by the close
  } cases[] = {
      {"FOSSIL, AVATAR", true, "2", "\x1b[0m"},
      {"FOSSIL, ANSI", true, "1", "\x1b[0m"},
      {"FOSSIL, plain text", true, "0", ""},
      {"UART, AVATAR", false, "2", "\x1b[0m"},
      {"UART, plain text", false, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    caller().present = c.fossil;
    Start(TestMessages("1", c.emulation), TestOptions(), 0);
    FakeLink& link = c.fossil ? devices().fossil : devices().uart;
    link.sent.clear();
    DoorSetText(kMessageLeaving, "Leaving");
    DoorClose();
    EXPECT_EQ(link.sent, c.reset);
    EXPECT_EQ(link.closes, 1);
    EXPECT_FALSE(link.is_open);
    EXPECT_EQ(ScreenRow(25, 36, 42), "Leaving");
    // In the status colour (option 8 = 27), the whole row.
    EXPECT_EQ(LocalScreenView().cells[24][35].attr, 27);
    EXPECT_EQ(LocalScreenView().cells[24][0].attr, 27);
    EXPECT_EQ(LocalScreenView().cells[24][79].attr, 27);
  }
}

TEST_F(InitTest, CloseResetsColoursClosesTheLinkAndGivesTheTerminalBack) {
  caller().present = false;  // UART: the terminal is the sysop's
  Start(TestMessages("1", "1"), TestOptions(), 0);
  DoorSetText(kMessageLeaving, "Leaving");
  FakeLink& uart = devices().uart;
  uart.sent.clear();
  DoorClose();
  EXPECT_EQ(uart.sent, "\x1b[0m");
  EXPECT_EQ(uart.closes, 1);
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_FALSE(devices().display.is_open);
  EXPECT_EQ(ScreenRow(25, 36, 42), "Leaving");  // centred: column (80 - 7) / 2
  DoorClose();  // a second close does nothing
  EXPECT_EQ(uart.closes, 1);
}

// Unlike a close with a caller on the link, this leaves no message 17 on row 25: the status rows
// are blanked too and the cursor goes home.
TEST_F(InitTest, CloseInLocalModeClearsTheConsole) {
  Start(TestMessages("0", "0"), TestOptions());
  DoorPrint("text");
  DoorClose();
  EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(LocalScreenView().x, 1);
  EXPECT_EQ(LocalScreenView().y, 1);
}

TEST_F(InitTest, DetectMultitaskerFindsNone) { EXPECT_EQ(DetectMultitasker(), 0); }

}  // namespace
