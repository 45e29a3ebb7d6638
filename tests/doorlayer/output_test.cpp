// Terminal output: colour sequences, centring, clearing, line ends and the
// order in which the caller and the local screen are served.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"

namespace {

// Runs the door's output functions against recording fakes and compares the bytes the caller
// received with the cells, cursor and attribute of the local screen. The table tests restart the
// session for each case, because colour and cursor position persist and would leak into the next
// one. Recorded bytes are cleared wherever earlier output would mix with the bytes under test.
// DoorColorCode and DoorCenter only return a string, so nothing reaches the caller or the screen
// until that string is written. Emulation 0 is plain text, 1 is ANSI and 2 is AVATAR.
const std::string kEsc = "\x1b";

// Each value becomes one byte, so a command can be given as numbers: 22, 1, 31 makes a string of
// length three.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

using OutputTest = DoorSessionTest;

// In ANSI, the half of the colour that stays the same gets no sequence; AVATAR sends the whole
// attribute as one byte. The two number the hues differently: foreground 12 is 8 + 4, which gives
// [1m for the bright bit and [31m for colour 4.
TEST_F(OutputTest, ColorCodeForEachEmulation) {
  struct Case {
    const char* name;
    int emulation;
    std::uint8_t start_attr;
    int foreground, background;
    std::string code;
    // Foreground sits in the low four bits and background above them, so 12 on 3 is 0x3C. The
    // background keeps three bits: 9 becomes 1, and with grey gives 0x17.
    std::uint8_t attr_after;
  } cases[] = {
      {"ANSI nothing changes", 1, 0x07, 7, 0, "", 0x07},
      {"ANSI bright white on blue to grey on blue", 1, 0x1F, 7, 1,
       kEsc + "[0m" + kEsc + "[37m", 0x07},
      {"ANSI grey to yellow", 1, 0x07, 14, 0, kEsc + "[1m" + kEsc + "[33m", 0x0E},
      {"ANSI bright to bright", 1, 0x0E, 15, 0, kEsc + "[37m", 0x0F},
      {"ANSI dim to dim keeps blue", 1, 0x17, 2, 1, kEsc + "[32m", 0x12},
      {"ANSI background only", 1, 0x07, 7, 4, kEsc + "[41m", 0x47},
      {"ANSI background 9 is colour 1", 1, 0x07, 7, 9, kEsc + "[44m", 0x17},
      {"ANSI both change", 1, 0x07, 12, 3, kEsc + "[1m" + kEsc + "[31m" + kEsc + "[46m", 0x3C},
      {"AVATAR bright white on blue", 2, 0x07, 15, 1, Bytes({22, 1, 31}), 0x1F},
      {"AVATAR nothing changes", 2, 0x1F, 15, 1, "", 0x1F},
      {"AVATAR emulation 5 as AVATAR", 5, 0x07, 14, 0, Bytes({22, 1, 14}), 0x0E},
      {"plain text never", 0, 0x07, 14, 1, "", 0x07},
      {"plain text keeps a non-grey attribute", 0, 0x1E, 7, 0, "", 0x1E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartEmulation(c.emulation);
    SetLocalAttr(c.start_attr);
    // Asking for the code must leave the attribute alone. If it already stored the new colour,
    // DoorColor below would find nothing to change and send an empty string.
    EXPECT_EQ(DoorColorCode(c.foreground, c.background), c.code);
    caller().sent.clear();
    DoorColor(c.foreground, c.background);
    EXPECT_EQ(caller().sent, c.code);
    EXPECT_EQ(LocalScreenView().attr, c.attr_after);
  }
}

TEST_F(OutputTest, GreyOnBlackNeedsNoCodeAfterCls) {
  StartEmulation(1);
  DoorColor(14, 1);
  // Shows that the colour really moved away from grey on black; otherwise the empty code at the
  // end would prove nothing about DoorCls.
  EXPECT_NE(LocalScreenView().attr, 0x07);
  DoorCls();
  EXPECT_EQ(DoorColorCode(7, 0), "");
}

// The attribute after clearing depends on the emulation: ANSI resets to 0x07 before it erases,
// while the form feed of the other two leaves 0x03. The blanked cells must carry that same
// attribute.
TEST_F(OutputTest, ClsForEachEmulation) {
  struct Case {
    const char* name;
    int emulation;
    std::string sent;
    std::uint8_t attr;
  } cases[] = {
      {"plain text", 0, "\f", 0x03},
      {"ANSI", 1, kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H", 0x07},
      {"AVATAR", 2, "\f", 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartEmulation(c.emulation);
    // Two rows of text give the clear something to erase and take the cursor away from the corner,
    // so the checks for column 1 and row 1 mean something.
    DoorWrite("some text\r\nmore");
    caller().sent.clear();
    DoorCls();
    EXPECT_EQ(caller().sent, c.sent);
    EXPECT_EQ(LocalScreenView().attr, c.attr);
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
    EXPECT_EQ(LocalScreenView().cells[0][0].attr, c.attr);
    EXPECT_EQ(LocalScreenView().x, 1);
    EXPECT_EQ(LocalScreenView().y, 1);
    // The status rows stay.
    EXPECT_EQ(ScreenRow(25, 2, 12), "Jane Caller");
  }
}

// The start position is p = (80 - length) / 2, rounded down. ANSI moves right by p - 1 from column
// 1, AVATAR names row and column p, and plain text returns to the margin and writes p blanks. With
// 78 characters p is 1; from 79 on it would be 0, so those cases fall back to the margin.
TEST_F(OutputTest, CenterForEachEmulation) {
  const std::string t = "Press a key to Continue";  // 23 characters, p = 28
  const std::string t78(78, 'x');
  const std::string t79(79, 'y');
  const std::string t90(90, 'z');
  struct Case {
    const char* name;
    int emulation;
    std::string text;
    std::string expected;
  } cases[] = {
      {"ANSI", 1, t, kEsc + "[27C" + t},
      {"plain text", 0, t, "\r" + std::string(28, ' ') + t},
      {"AVATAR", 2, t, Bytes({22, 8, 5, 28}) + t},
      {"ANSI empty text", 1, "", kEsc + "[39C"},
      {"ANSI 78 characters", 1, t78, kEsc + "[0C" + t78},
      {"plain text 78 characters", 0, t78, "\r " + t78},
      {"AVATAR 78 characters", 2, t78, Bytes({22, 8, 5, 1}) + t78},
      // Too long to centre: starts in column 1, never a count of -1 or column 0.
      {"ANSI 79 characters", 1, t79, t79},
      {"plain text 79 characters", 0, t79, "\r" + t79},
      {"AVATAR 79 characters", 2, t79, Bytes({22, 8, 5, 1}) + t79},
      {"ANSI 90 characters", 1, t90, t90},
      {"plain text 90 characters", 0, t90, "\r" + t90},
      {"AVATAR 90 characters", 2, t90, Bytes({22, 8, 5, 1}) + t90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartEmulation(c.emulation);
    // The AVATAR code holds an absolute row taken from the cursor, hence the 5 in its expected
    // bytes. ANSI and plain text stay on the current row.
    DoorWrite("\r\n\r\n\r\n\r\n");  // the cursor on row 5
    EXPECT_EQ(DoorCenter(c.text), c.expected);
  }
}

// Plain text lands one column further right than the others, since its 28 blanks fill columns 1 to
// 28 and the text follows them.
TEST_F(OutputTest, CenteredTextLandsInItsColumnOnTheLocalScreen) {
  const std::string t = "Press a key to Continue";
  struct Case {
    const char* name;
    int emulation;
    int column;
  } cases[] = {{"ANSI", 1, 28}, {"AVATAR", 2, 28}, {"plain text", 0, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartEmulation(c.emulation);
    DoorWrite("\r\n\r\n");
    DoorPrint(DoorCenter(t));
    EXPECT_EQ(ScreenRow(3, c.column, c.column + 22), t);
    EXPECT_EQ(ScreenRow(3, 1, c.column - 1), std::string(c.column - 1, ' '));
  }
}

TEST_F(OutputTest, CallerFirstThenLocalScreenWithTheCursorWhereTheEmulatorHasIt) {
  caller().present = false;  // UART mode, with the sysop's terminal
  StartEmulation(1);
  ASSERT_TRUE(devices().display.is_open);
  // Output from the session's start is dropped here so that index 0 of the log is the send of this
  // print.
  devices().log.clear();
  devices().display.shows.clear();
  DoorPrint("ab\r\ncd");
  ASSERT_GE(devices().log.size(), 2u);
  EXPECT_EQ(devices().log[0], "send:ab\r\ncd");
  EXPECT_EQ(devices().log[1], "show");
  // The whole text, line end included, causes a single redraw, not one per character or row.
  ASSERT_EQ(devices().display.shows.size(), 1u);
  const Shown& shown = devices().display.shows.back();
  EXPECT_EQ(shown.Row(1, 1, 2), "ab");
  EXPECT_EQ(shown.Row(2, 1, 2), "cd");
  EXPECT_EQ(shown.x, 3);
  EXPECT_EQ(shown.y, 2);
}

TEST_F(OutputTest, LineEndsAndBackspaces) {
  StartEmulation(1);
  caller().sent.clear();
  caller().sends.clear();
  devices().display.shows.clear();

  // Zero and negative counts do nothing at all: no bytes and no redraw.
  DoorNewLine(0);
  DoorNewLine(-3);
  DoorBackspace(0);
  EXPECT_EQ(caller().sent, "");
  EXPECT_TRUE(devices().display.shows.empty());

  DoorPrintLine("abc");
  EXPECT_EQ(caller().sent, "abc\r\n");
  DoorNewLine(2);
  EXPECT_EQ(caller().sent, "abc\r\n\r\n\r\n");
  EXPECT_EQ(caller().sends.size(), 3u);  // one send per printed text
  EXPECT_EQ(LocalScreenView().y, 4);

  caller().sent.clear();
  DoorWrite("xyz");
  DoorBackspace(2);
  // Each backspace goes out as back, blank, back, which wipes the character. From column 4 after
  // "xyz", two of them leave the cursor in column 2.
  EXPECT_EQ(caller().sent, "xyz\b \b\b \b");
  EXPECT_EQ(ScreenRow(4, 1, 3), "x  ");
  EXPECT_EQ(LocalScreenView().x, 2);
}

TEST_F(OutputTest, RemoteWriteAndBellReachTheCallerOnly) {
  StartEmulation(1);
  caller().sent.clear();
  devices().display.shows.clear();
  RemoteWrite("hidden");
  RemoteBell();
  EXPECT_EQ(caller().sent, "hidden\a");
  EXPECT_TRUE(devices().display.shows.empty());
  EXPECT_EQ(ScreenRow(1, 1, 6), "      ");
}

TEST_F(OutputTest, LocalModeShowsOnTheLocalScreenOnly) {
  Start(TestMessages("0", "1"), TestOptions());
  // Neither driver may be opened in local mode; the sum is zero only if both counters are.
  EXPECT_EQ(caller().opens + devices().uart.opens, 0);
  DoorPrint("Hello");
  DoorPrintLine(" there");
  DoorColor(14, 1);
  RemoteWrite("not shown");
  RemoteBell();
  DoorWrite(DoorCenter("mid"));
  EXPECT_EQ(caller().sent, "");
  EXPECT_EQ(devices().uart.sent, "");
  EXPECT_EQ(ScreenRow(1, 1, 11), "Hello there");
  EXPECT_EQ(LocalScreenView().attr, 0x1E);
  // (80 - 3) / 2 is 38, so "mid" fills columns 38 to 40, on row 2 because DoorPrintLine ended the
  // first row.
  EXPECT_EQ(ScreenRow(2, 38, 40), "mid");
}

// A letter is raised at the start and after a blank, apostrophe, hyphen or full stop, and lowered
// elsewhere. A digit does not start a word, so "4th" keeps its small t.
TEST_F(OutputTest, ProperName) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"o'neil smith-jones", "O'Neil Smith-Jones"},
      {"", ""},
      {"JOHN DOE", "John Doe"},
      {"st.john", "St.John"},
      {"  two  blanks", "  Two  Blanks"},
      {"x", "X"},
      {"mAcDoNaLd", "Macdonald"},
      {"4th-of july", "4th-Of July"},
      {"\xe9t\xe9", "\xe9t\xe9"},  // bytes outside A-Z and a-z stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string name = c.input;
    EXPECT_EQ(DoorProperName(name), c.expected);
    EXPECT_EQ(name, c.expected);  // the argument is changed too
  }
}

// Without a terminal the display is never opened, yet the local screen must still be updated,
// since other code can read it.
TEST_F(OutputTest, HeadlessSessionKeepsTheScreenInMemory) {
  devices().NoTerminal();
  StartEmulation(1);
  DoorPrint("in memory");
  EXPECT_EQ(ScreenRow(1, 1, 9), "in memory");
  EXPECT_EQ(devices().display.opens, 0);
  EXPECT_TRUE(devices().display.shows.empty());
}

}  // namespace
