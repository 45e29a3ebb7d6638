// The local console emulator: bytes in, cells, cursor and attribute out.
// Tables of {name, bytes, expected cursor, attribute and cells} for the ANSI
// and AVATAR/0+ readings, then the window, screen start and status-row writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace {

// Bytes by value, for AVATAR arguments and control characters.
std::string B(std::initializer_list<int> bytes) {
  // A list of ints can carry a 0 byte, which would end a string literal early. Values above 127
  // survive the cast to char and read back as the same byte through std::uint8_t.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Kept apart from the text that follows because a hex escape in a literal swallows every hex digit
// after it: "\x1bA" would not be ESC and "A". kFiveRows below is built from this object at
// start-up, so it must stay defined first.
const std::string kEsc = "\x1b";

// One call here is one LocalFeed write, which the split-write test relies on. The explicit size
// lets 0 bytes through.
void Feed(const std::string& bytes) { LocalFeed(bytes.data(), bytes.size()); }

// Takes 1-based screen positions and indexes the 0-based grid without a range check, so row must
// be 1-25 and column 1-80. The reference points into the live screen: the next feed can change
// what it shows.
const Cell& At(int row, int column) { return LocalScreenView().cells[row - 1][column - 1]; }

// Reads characters only, so a wrong attribute goes unnoticed here. It does not wrap: column +
// length - 1 must not pass 80.
std::string RowText(int row, int column, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(static_cast<char>(At(row, column + i).ch));
  return s;
}

// A clean session: flags as given, whole console blank, screen start.
void Reset(int page_length, bool avatar = false, bool monochrome = false) {
  // The flags are set first and stay as given, because a screen start keeps them.
  LocalSetFlags(avatar, monochrome);
  // Needed as well as the screen start, which leaves the cells alone. The clear in turn keeps the
  // current attribute, so neither call gives a fresh state by itself.
  LocalClearConsole();
  // Puts the window, cursor, attribute, saved cursor and insert mode back to their starting values
  // and drops any half-read sequence, so nothing carries over from the case before.
  LocalScreenStart(page_length);
}

// A run lies within one row: ExpectCells counts columns up from `column` without wrapping, so the
// text must end by column 80.
struct CellRun {
  int row, column;
  std::string text;  // the characters expected from (row, column) on
  int attr;          // their attribute, or -1 for any
};

// The expected cursor is column first, while the sequences and CellRun give the row first:
// "[5;10H" is expected as 10, 5. An empty `cells` list checks only the cursor and attribute.
struct Case {
  const char* name;
  std::string input;
  int x, y;  // expected cursor column and row
  int attr;  // expected current attribute
  std::vector<CellRun> cells;
};

// Only the listed cells are compared, so a case that must prove a cell stayed blank has to list
// it, as the trailing spaces in many runs do. EXPECT rather than ASSERT reports every differing
// cell of a run.
void ExpectCells(const std::vector<CellRun>& runs) {
  for (const CellRun& run : runs) {
    for (std::size_t i = 0; i < run.text.size(); ++i) {
      const int column = run.column + static_cast<int>(i);
      const Cell& cell = At(run.row, column);
      // Going through std::uint8_t keeps high characters positive: 0xC9 compares as 201, where a
      // signed char would give -55.
      EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(run.text[i])), cell.ch)
          << "char at row " << run.row << " column " << column;
      if (run.attr >= 0) {
        EXPECT_EQ(run.attr, cell.attr) << "attr at row " << run.row << " column " << column;
      }
    }
  }
}

// Each case starts from a blank screen with page length 23 and marked status
// rows 24 and 25, which no emulator byte may ever touch.
void RunCases(const std::vector<Case>& cases, bool avatar, bool monochrome = false) {
  // The two rows differ in both character and attribute, so a scroll that reached too far would
  // show even if it only moved row 25 up into row 24.
  const std::string row24(80, 's'), row25(80, 't');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(23, avatar, monochrome);
    // The marks go in after Reset, whose console clear would blank them. StatusWrite does not move
    // the cursor or change the attribute, so the input still starts at 1,1 in attribute 7.
    StatusWrite(row24, 24, 1, 0x1B);
    StatusWrite(row25, 25, 1, 0x1E);
    Feed(c.input);
    const LocalScreen& s = LocalScreenView();
    EXPECT_EQ(c.x, s.x) << "cursor column";
    EXPECT_EQ(c.y, s.y) << "cursor row";
    EXPECT_EQ(c.attr, s.attr) << "attribute";
    ExpectCells(c.cells);
    ExpectCells({{24, 1, row24, 0x1B}, {25, 1, row25, 0x1E}});
  }
}

// Rows 1-5 hold AAAAAA .. EEEEEE in attribute 7, cursor back at the top left.
const std::string kFiveRows = "AAAAAA\r\nBBBBBB\r\nCCCCCC\r\nDDDDDD\r\nEEEEEE" + kEsc + "[H";

// Attributes hold the foreground in bits 0-2, bright in 08h, the background in bits 4-6 and blink
// in 80h. "[1;33;44m" is brown 6 plus bright 8 on blue 1, so 1Eh. "[7m" swaps the two colours and
// leaves bright and blink where they are: 6 and 1 trade places and 1 + 8 = 9, so 69h. ANSI numbers
// red 1 and blue 4, the attribute byte the other way round, hence 41h for "[34;41m".
TEST(LocalConsoleAnsi, Table) {
  const std::string e = kEsc;
  // The guard looks at the value before each further digit. In "1995" it is 199 when the 5
  // arrives, so the sequence ends and "5m" is shown, the 5 included. "1989" passes through 1, 19
  // and 198, is accepted, and row 1989 is pulled back to 23. Empty parameters are skipped rather
  // than stored, so in "[;5H" the 5 is the first parameter and therefore the row.
  const std::vector<Case> cases = {
      // Clearing.
      {"form feed clears the window in attribute 3", e + "[1;31mABC\r\nDEF\f", 1, 1, 0x03,
       {{1, 1, "   ", 0x03}, {2, 1, "   ", 0x03}, {23, 80, " ", 0x03}}},
      {"ESC[0m ESC[2J clears in attribute 7", e + "[1;33;44mABC" + e + "[0m" + e + "[2J", 1, 1, 0x07,
       {{1, 1, "   ", 0x07}, {23, 80, " ", 0x07}}},
      {"J clears the whole window whatever its parameter", "ABC" + e + "[5;5HX" + e + "[44m" + e + "[1J",
       1, 1, 0x17, {{1, 1, "   ", 0x17}, {5, 5, " ", 0x17}}},
      {"K clears to the end of the line in the current attribute",
       "ABCDEF\r\nGH" + e + "[1;3H" + e + "[44m" + e + "[K", 3, 1, 0x17,
       {{1, 1, "AB", 0x07}, {1, 3, "    ", 0x17}, {1, 80, " ", 0x17}, {2, 1, "GH", 0x07}}},

      // Graphic parameters.
      {"[1;33;44m on 7 gives 1Eh", e + "[1;33;44mX", 2, 1, 0x1E, {{1, 1, "X", 0x1E}}},
      {"[7m on 1Eh gives 69h", e + "[1;33;44m" + e + "[7mX", 2, 1, 0x69, {{1, 1, "X", 0x69}}},
      {"[7m keeps blink and bright in place", e + "[5;1;31;42m" + e + "[7m", 1, 1, 0xCA, {}},
      {"empty m resets to 7", e + "[1;33;44m" + e + "[m", 1, 1, 0x07, {}},
      {"m with only an empty parameter resets to 7", e + "[1;33;44m" + e + "[;m", 1, 1, 0x07, {}},
      {"5 sets blink", e + "[5m", 1, 1, 0x87, {}},
      {"colours keep bright and blink", e + "[1;5;44m" + e + "[32m", 1, 1, 0x9A, {}},
      {"colour map blue on red", e + "[34;41m", 1, 1, 0x41, {}},
      {"colour map cyan on brown", e + "[36;43m", 1, 1, 0x63, {}},
      {"colour map magenta on grey, black", e + "[35;47m" + e + "[30m", 1, 1, 0x70, {}},
      {"other values have no effect", e + "[1;4;22;38;48;99m", 1, 1, 0x0F, {}},
      {"parameters past the tenth are dropped",
       e + "[1;1;1;1;1;1;1;1;1;1;44;33mX", 2, 1, 0x0F, {{1, 1, "X", 0x0F}}},

      // Cursor position and moves.
      {"[5;10H", e + "[5;10H", 10, 5, 0x07, {}},
      {"[H goes home", e + "[5;10H" + e + "[H", 1, 1, 0x07, {}},
      {"[99;99H stops at the window's bottom right", e + "[99;99H", 80, 23, 0x07, {}},
      {"[;5H: the empty parameter takes no slot", e + "[;5H", 1, 5, 0x07, {}},
      {"a 0 parameter counts as 1", e + "[5;0H", 1, 5, 0x07, {}},
      {"f moves like H", e + "[3;4f", 4, 3, 0x07, {}},
      {"A stops at the top", e + "[5;5H" + e + "[10A", 5, 1, 0x07, {}},
      {"A without a count moves one", e + "[5;5H" + e + "[A", 5, 4, 0x07, {}},
      {"A 0 moves one", e + "[5;5H" + e + "[0A", 5, 4, 0x07, {}},
      {"B stops at the bottom", e + "[5;5H" + e + "[99B", 5, 23, 0x07, {}},
      {"C moves right", e + "[5;5H" + e + "[3C", 8, 5, 0x07, {}},
      {"C stops at the right edge", e + "[5;5H" + e + "[199C", 80, 5, 0x07, {}},
      {"D stops at the left edge", e + "[5;5H" + e + "[9D", 1, 5, 0x07, {}},
      {"D moves left by n away from the edge", e + "[5;10H" + e + "[3D", 7, 5, 0x07, {}},
      {"D without a number moves one", e + "[5;10H" + e + "[D", 9, 5, 0x07, {}},
      {"s and u save and restore", e + "[5;10H" + e + "[s" + e + "[20;3HX" + e + "[u", 10, 5, 0x07, {}},
      {"u before any s returns to the window's top left", e + "[9;9H" + e + "[u", 1, 1, 0x07, {}},

      // What is not a sequence of ours.
      {"[6n changes nothing", "AB" + e + "[6n", 3, 1, 0x07, {{1, 1, "AB  ", 0x07}}},
      {"[?25l shows ?25l", e + "[?25l", 5, 1, 0x07, {{1, 1, "?25l", 0x07}}},
      {"an unknown final is shown, its parameters lost", e + "[12z", 2, 1, 0x07, {{1, 1, "z ", 0x07}}},
      {"ESC and another character: the ESC is dropped", e + "XY", 3, 1, 0x07, {{1, 1, "XY ", 0x07}}},
      {"ESC ESC [: the second ESC starts the sequence", e + e + "[1mA", 2, 1, 0x0F, {{1, 1, "A", 0x0F}}},
      {"a control character ends a sequence and acts", "ABC" + e + "[5\rX", 2, 1, 0x07,
       {{1, 1, "XBC", 0x07}}},

      // The 199 guard.
      {"a digit after 199 abandons the sequence", e + "[1995m", 3, 1, 0x07, {{1, 1, "5m", 0x07}}},
      {"1989 is still read as one number", e + "[1989H", 1, 23, 0x07, {{1, 1, " ", 0x07}}},
      {"leading zeros count towards the guard", e + "[0001999H", 3, 1, 0x07, {{1, 1, "9H", 0x07}}},

      // Music.
      {"music is swallowed until character 14", "A" + e + "[MFT120L8CDE" + B({14}) + "B", 3, 1, 0x07,
       {{1, 1, "AB ", 0x07}}},
      {"music swallows control characters", "A" + e + "[MF\f\r\n" + B({22, 25, 8}) + "x" + B({14}) + "B",
       3, 1, 0x07, {{1, 1, "AB ", 0x07}}},
      {"an ESC ends the music and starts a sequence", "A" + e + "[MFxyz" + e + "[1mB", 3, 1, 0x0F,
       {{1, 1, "A", 0x07}, {1, 2, "B", 0x0F}}},
      {"M not followed by F ends the sequence", e + "[MX", 2, 1, 0x07, {{1, 1, "X", 0x07}}},
      {"M after parameters is music too", e + "[2MFabc" + B({14}) + "Z", 2, 1, 0x07, {{1, 1, "Z ", 0x07}}},

      // The normal-state characters.
      {"tab from column 1 goes to 8", "\t", 8, 1, 0x07, {{1, 1, "        ", 0x07}}},
      {"tab from column 8 goes to 16", e + "[1;8H\t", 16, 1, 0x07, {}},
      {"tab from column 79 goes to 80", e + "[1;79H\t", 80, 1, 0x07, {}},
      {"tab in column 80 stays", e + "[1;80H\t", 80, 1, 0x07, {}},
      {"CR returns to the left edge", "ABC\r", 1, 1, 0x07, {{1, 1, "ABC", 0x07}}},
      {"LF keeps the column", "ABC\n", 4, 2, 0x07, {}},
      {"backspace blanks in the current attribute", e + "[31mABC\b", 3, 1, 0x04,
       {{1, 1, "AB", 0x04}, {1, 3, " ", 0x04}}},
      {"backspace at the left edge does nothing", "\b", 1, 1, 0x07, {{1, 1, " ", 0x07}}},
      {"other control characters are glyphs", std::string("\x07\x01\x00\x7f\x0e\x1a", 6), 7, 1, 0x07,
       {{1, 1, std::string("\x07\x01\x00\x7f\x0e\x1a", 6), 0x07}}},
      {"high code page characters are glyphs", "\xc9\xcd\xbb", 4, 1, 0x07, {{1, 1, "\xc9\xcd\xbb", 0x07}}},
      {"text wraps at the right edge", std::string(80, 'a') + "b", 2, 2, 0x07,
       {{1, 80, "a", 0x07}, {2, 1, "b", 0x07}}},
      {"column 80 of the bottom row scrolls the window only",
       "TOP\r\nSECOND" + e + "[44m" + e + "[23;80HZ", 1, 23, 0x17,
       {{1, 1, "SECOND", 0x07}, {22, 80, "Z", 0x17}, {23, 1, "  ", 0x17}, {23, 80, " ", 0x17}}},
      {"LF on the bottom row scrolls in the current attribute", e + "[23;1HA" + e + "[44m\n", 2, 23, 0x17,
       {{22, 1, "A", 0x07}, {23, 1, " ", 0x17}}},

      // Without the AVATAR flag.
      {"22 and 25 vanish without AVATAR", B({22, 1, 31}) + "A" + B({25}) + "B" + B({3}), 6, 1, 0x07,
       {{1, 1, B({1, 31}) + "AB" + B({3}), 0x07}}},
  };
  // With the flag off, 22 and 25 disappear without taking arguments. In the last case the other
  // five bytes each fill a cell, 1, 31 and 3 as glyphs, so the cursor ends in column 6.
  RunCases(cases, /*avatar=*/false);
}

// Colours are ignored when they are set, not when they are shown: "[1;33;44m" leaves 7 on 0 plus
// bright, 0Fh. Reverse is not a colour parameter, so it still swaps 7 and 0 to give 70h.
TEST(LocalConsoleAnsi, MonochromeIgnoresColoursOnly) {
  const std::string e = kEsc;
  const std::vector<Case> cases = {
      {"colours ignored, bright kept", e + "[1;33;44m", 1, 1, 0x0F, {}},
      {"blink kept", e + "[5;31m", 1, 1, 0x87, {}},
      {"reverse kept", e + "[7m", 1, 1, 0x70, {}},
      {"reset kept", e + "[1m" + e + "[0;32m", 1, 1, 0x07, {}},
  };
  RunCases(cases, /*avatar=*/false, /*monochrome=*/true);
}

// Argument orders the cases fix: ^V^H takes row then column; ^V^J and ^V^K take lines, top, left,
// bottom, right; ^V^L takes attribute, rows, columns; ^V^M has the character after the attribute;
// ^V^Y takes length, pattern, count. Argument bytes lose their usual meaning, so 27 as a row is
// just a number, pulled back to 23.
TEST(LocalConsoleAvatar, Table) {
  const std::string e = kEsc;
  // The counts of ^V^L and ^V^M are added to the cursor, so one more row and column is filled than
  // they say: 1 and 2 from row 2, column 2 cover rows 2-3 and columns 2-4. A nested ^V^Y is
  // dropped only when it completes during playback. If the pattern ends first, as in 22 25 2 'a'
  // played once, the later "b" and 3 complete it and "ab" appears three times.
  const std::vector<Case> cases = {
      {"22 1 31 gives 1Fh", B({22, 1, 31}) + "A", 2, 1, 0x1F, {{1, 1, "A", 0x1F}}},
      {"^V^A takes any byte, even ESC", B({22, 1, 27}) + "A", 2, 1, 0x1B, {{1, 1, "A", 0x1B}}},
      {"^V^B sets blink", B({22, 1, 0x1E, 22, 2}), 1, 1, 0x9E, {}},
      {"^V^C moves up", e + "[5;5H" + B({22, 3}), 5, 4, 0x07, {}},
      {"^V^D moves down", e + "[5;5H" + B({22, 4}), 5, 6, 0x07, {}},
      {"^V^E moves left", e + "[5;5H" + B({22, 5}), 4, 5, 0x07, {}},
      {"^V^F moves right", e + "[5;5H" + B({22, 6}), 6, 5, 0x07, {}},
      {"^V^C and ^V^E stop at the top left", B({22, 3, 22, 5}), 1, 1, 0x07, {}},
      {"^V^D and ^V^F stop at the bottom right", e + "[23;80H" + B({22, 4, 22, 6}), 80, 23, 0x07, {}},
      {"^V^G clears to the end of the line", "ABCDEF" + e + "[1;3H" + B({22, 1, 0x17, 22, 7}), 3, 1, 0x17,
       {{1, 1, "AB", 0x07}, {1, 3, "    ", 0x17}, {1, 80, " ", 0x17}}},
      {"^V^H moves to row, column", B({22, 8, 5, 10}), 10, 5, 0x07, {}},
      {"^V^H row and column 0 stay inside", e + "[5;5H" + B({22, 8, 0, 0}), 1, 1, 0x07, {}},
      {"^V^H past the window stops at its corner", B({22, 8, 200, 200}), 80, 23, 0x07, {}},
      {"^V^H arguments are taken whatever their values", B({22, 8, 27, 13}), 13, 23, 0x07, {}},

      {"^V^I inserts", "ABCD" + B({22, 8, 1, 2, 22, 9}) + "XY", 4, 1, 0x07, {{1, 1, "AXYBCD ", 0x07}}},
      {"insert mode loses the last cell of the row",
       e + "[1;78HWXY" + B({22, 8, 1, 78, 22, 9}) + "A", 79, 1, 0x07, {{1, 78, "AWX", 0x07}, {2, 1, " ", 0x07}}},
      {"insert mode in the last column writes and wraps",
       e + "[1;80HW" + B({22, 8, 1, 80, 22, 9}) + "A", 1, 2, 0x07, {{1, 79, " A", 0x07}}},
      {"a command switches insert mode off", "ABCD" + B({22, 8, 1, 1, 22, 9, 22, 2}) + "X", 2, 1, 0x87,
       {{1, 1, "X", 0x87}, {1, 2, "BCD ", 0x07}}},
      {"^V^Y keeps insert mode", "ABCD" + B({22, 8, 1, 1, 22, 9, 22, 25, 1, 'X', 2}), 3, 1, 0x07,
       {{1, 1, "XXABCD", 0x07}}},
      {"^Y keeps insert mode", "ABCD" + B({22, 8, 1, 1, 22, 9, 25, 'X', 2}), 3, 1, 0x07,
       {{1, 1, "XXABCD", 0x07}}},

      {"^V^J scrolls an area up", kFiveRows + B({22, 1, 0x17, 22, 10, 1, 2, 2, 4, 5}), 1, 1, 0x17,
       {{1, 1, "AAAAAA", 0x07}, {2, 1, "BCCCCB", 0x07}, {3, 1, "CDDDDC", 0x07},
        {4, 1, "D", 0x07}, {4, 2, "    ", 0x17}, {4, 6, "D", 0x07}, {5, 1, "EEEEEE", 0x07}}},
      {"^V^K scrolls an area down", kFiveRows + B({22, 11, 1, 2, 2, 4, 5}), 1, 1, 0x07,
       {{1, 1, "AAAAAA", 0x07}, {2, 1, "B    B", 0x07}, {3, 1, "CBBBBC", 0x07},
        {4, 1, "DCCCCD", 0x07}, {5, 1, "EEEEEE", 0x07}}},
      {"^V^J by 2 lines", kFiveRows + B({22, 10, 2, 1, 1, 5, 80}), 1, 1, 0x07,
       {{1, 1, "CCCCCC", 0x07}, {3, 1, "EEEEEE", 0x07}, {4, 1, "      ", 0x07}, {5, 1, "      ", 0x07}}},
      {"^V^J 0 lines (the page length) blanks the area", kFiveRows + B({22, 10, 0, 1, 1, 3, 80}), 1, 1, 0x07,
       {{1, 1, "      ", 0x07}, {3, 1, "      ", 0x07}, {4, 1, "DDDDDD", 0x07}}},
      {"^V^J corners are kept inside the window", kFiveRows + B({22, 10, 1, 0, 0, 99, 99}), 1, 1, 0x07,
       {{1, 1, "BBBBBB", 0x07}, {4, 1, "EEEEEE", 0x07}, {23, 1, " ", 0x07}}},
      {"^V^K corners inverted: nothing moves", kFiveRows + B({22, 11, 1, 4, 1, 2, 80}), 1, 1, 0x07,
       {{1, 1, "AAAAAA", 0x07}, {2, 1, "BBBBBB", 0x07}, {4, 1, "DDDDDD", 0x07}}},
      {"^V^L blanks from the cursor to row + rows, column + columns",
       kFiveRows + e + "[2;2H" + B({22, 12, 0x17, 1, 2}), 2, 2, 0x07,
       {{1, 1, "AAAAAA", 0x07}, {2, 1, "B", 0x07}, {2, 2, "   ", 0x17}, {2, 5, "BB", 0x07},
        {3, 1, "C", 0x07}, {3, 2, "   ", 0x17}, {3, 5, "CC", 0x07}, {4, 1, "DDDDDD", 0x07}}},
      {"^V^L is cut at the window", e + "[23;79H" + B({22, 12, 0x17, 255, 255}), 79, 23, 0x07,
       {{22, 79, "  ", 0x07}, {23, 78, " ", 0x07}, {23, 79, "  ", 0x17}}},
      {"^V^M fills with a character", kFiveRows + e + "[2;2H" + B({22, 13, 0x1E, '#', 1, 2}), 2, 2, 0x07,
       {{2, 1, "B", 0x07}, {2, 2, "###", 0x1E}, {2, 5, "BB", 0x07}, {3, 2, "###", 0x1E}, {4, 2, "DDD", 0x07}}},
      {"^V^M is cut at the window", e + "[23;80H" + B({22, 13, 0x1E, 27, 9, 9}), 80, 23, 0x07,
       {{22, 80, " ", 0x07}, {23, 80, B({27}), 0x1E}}},
      {"^V^N deletes at the cursor", "ABCDE" + e + "[1;2H" + e + "[44m" + B({22, 14}), 2, 1, 0x17,
       {{1, 1, "ACDE ", 0x07}, {1, 79, " ", 0x07}, {1, 80, " ", 0x17}}},
      {"^V^N in the last column blanks it", e + "[1;80HZ" + e + "[1;80H" + B({22, 14}), 80, 1, 0x07,
       {{1, 80, " ", 0x07}}},

      {"^V^Y repeats a pattern", B({22, 25, 2, 'A', 'B', 3}), 7, 1, 0x07, {{1, 1, "ABABAB ", 0x07}}},
      {"^V^Y pattern goes through the emulator", B({22, 25, 5, 27, '[', '1', 'm', 'X', 2}), 3, 1, 0x0F,
       {{1, 1, "XX", 0x0F}}},
      {"^V^Y pattern may hold an AVATAR command", B({22, 25, 3, 22, 1, 0x1F, 1}) + "A", 2, 1, 0x1F,
       {{1, 1, "A", 0x1F}}},
      {"^V^Y count 0 shows nothing", B({22, 25, 2, 'A', 'B', 0}) + "Z", 2, 1, 0x07, {{1, 1, "Z ", 0x07}}},
      {"^V^Y empty pattern shows nothing", B({22, 25, 0, 5}) + "Z", 2, 1, 0x07, {{1, 1, "Z ", 0x07}}},
      {"^V^Y inside a playing pattern is dropped", B({22, 25, 6, 22, 25, 1, 'x', 3, 'A', 2}), 3, 1, 0x07,
       {{1, 1, "AA ", 0x07}}},
      {"^Y inside a pattern repeats", B({22, 25, 3, 25, 'x', 3, 2}), 7, 1, 0x07, {{1, 1, "xxxxxx ", 0x07}}},
      {"a repeat left open by a pattern completes afterwards",
       B({22, 25, 4, 22, 25, 2, 'a', 1}) + "b" + B({3}), 7, 1, 0x07, {{1, 1, "ababab ", 0x07}}},
      {"^Y repeats a character", B({25, 'X', 5}), 6, 1, 0x07, {{1, 1, "XXXXX ", 0x07}}},
      {"^Y shows control characters as glyphs", B({25, 13, 3, 25, 27, 2}), 6, 1, 0x07,
       {{1, 1, B({13, 13, 13, 27, 27}), 0x07}}},
      {"^Y wraps and scrolls like text", "TOP" + e + "[23;79H" + B({25, 'Q', 4}), 3, 23, 0x07,
       {{22, 79, "QQ", 0x07}, {23, 1, "QQ ", 0x07}, {1, 1, "   ", 0x07}}},
      {"^Y count 0 shows nothing", B({25, 'X', 0}) + "A", 2, 1, 0x07, {{1, 1, "A ", 0x07}}},

      {"an unknown command byte is an ordinary character", B({22, 15}) + "A", 3, 1, 0x07,
       {{1, 1, B({15}) + "A", 0x07}}},
      {"^V ESC starts an escape", B({22, 27}) + "[1mA", 2, 1, 0x0F, {{1, 1, "A", 0x0F}}},
      {"^V ^V: the second starts the command", B({22, 22, 1, 0x1F}) + "A", 2, 1, 0x1F, {{1, 1, "A", 0x1F}}},
      {"ESC sequences still work with AVATAR", e + "[1;33;44m" + e + "[5;10H", 10, 5, 0x1E, {}},
  };
  // The same starting state as the ANSI table but with the flag on, so 22 and 25 now start
  // commands.
  RunCases(cases, /*avatar=*/true);
}

// Turns insert mode on, runs one command away from the tested row, then types one character there
// to see which mode is left.
TEST(LocalConsoleAvatar, EveryCommandButInsertAndRepeatEndsInsertMode) {
  struct Command {
    const char* name;
    std::string bytes;  // run with the cursor at row 20, column 1
    bool insert_after;
  };
  // The area commands are limited to rows 20-21 and the repeats show nothing, so row 10 can only
  // change through the final X.
  const std::vector<Command> commands = {
      {"1", B({22, 1, 7}), false},
      {"2", B({22, 2}), false},
      {"3", B({22, 3}), false},
      {"4", B({22, 4}), false},
      {"5", B({22, 5}), false},
      {"6", B({22, 6}), false},
      {"7", B({22, 7}), false},
      {"8", B({22, 8, 20, 1}), false},
      {"9", B({22, 9}), true},
      {"10", B({22, 10, 1, 20, 1, 21, 80}), false},
      {"11", B({22, 11, 1, 20, 1, 21, 80}), false},
      {"12", B({22, 12, 7, 1, 1}), false},
      {"13", B({22, 13, 7, '.', 1, 1}), false},
      {"14", B({22, 14}), false},
      {"25", B({22, 25, 0, 0}), true},
      {"^Y", B({25, 'x', 0}), true},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // A fresh start for each command, because insert mode left on by one row would otherwise reach
    // the next.
    Reset(23, /*avatar=*/true);
    // The escape moves before and after the command must leave insert mode alone, or the rows for
    // 9, 25 and ^Y would fail. The ABCD goes in before insert mode is switched on.
    Feed(kEsc + "[10;1HABCD" + B({22, 9}) + kEsc + "[20;1H" + c.bytes + kEsc + "[10;1HX");
    // Inserting X at column 1 pushes the text right to give XABCD. Overwriting replaces the A and
    // leaves column 5 blank, hence the trailing space.
    EXPECT_EQ(c.insert_after ? "XABCD" : "XBCD ", RowText(10, 1, 5));
  }
}

TEST(LocalConsoleAvatar, NestedRepeatsStayBounded) {
  // 51 nested ^V^Y prefixes asking for 255 repeats each, played 255 times:
  // every inner repeat is dropped, so nothing at all is shown.
  Reset(23, /*avatar=*/true);
  std::string pattern;
  // Each prefix is 5 bytes, so 51 of them make 255, the longest pattern a one-byte length can
  // announce. If the inner repeats were played, they would write 51 * 255 * 255 characters, over
  // three million.
  for (int i = 0; i < 51; ++i) pattern += B({22, 25, 1, 'x', 255});
  Feed(B({22, 25, 255}) + pattern + B({255}));
  const LocalScreen& s = LocalScreenView();
  EXPECT_EQ(1, s.x);
  EXPECT_EQ(1, s.y);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(std::string(80, ' '), RowText(row, 1, 80)) << row;
  Feed("A");  // the parser is back in the normal state
  EXPECT_EQ("A", RowText(1, 1, 1));
}

// Compares what can be seen plus the current attribute, not the window, the flags or the `changes`
// counter. A difference in parser state shows only once later bytes act on it.
bool SameScreen(const LocalScreen& a, const LocalScreen& b) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      if (a.cells[row][column] != b.cells[row][column]) return false;
    }
  }
  return a.x == b.x && a.y == b.y && a.attr == b.attr;
}

// Every prefix of the stream, fed byte by byte, is the reference. A write cut
// anywhere, followed by any short second write, must reach the same screen
// as the bytes one at a time: sequences and commands carry over the cut.
TEST(LocalConsole, SequencesSplitAcrossWritesAsInOne) {
  const std::string e = kEsc;
  // Many argument bytes mean something else on their own, so a parser that lost its place at a cut
  // gives a different screen. In 22 8 12 40, for instance, the 12 is a row, but read by itself it
  // is a form feed that clears the window.
  const std::string stream = "Hello" + e + "[1;33;44m World\r\n" + e + "[5;10HX" + e + "[;7H" + e + "[s" +
                             e + "[MFT120CDE" + B({14}) + "music" + e + "[u" + e + "[7m" + e + "[2J" +
                             B({22, 1, 0x1F, 22, 8, 12, 40}) + "avatar" + B({22, 25, 3, 'a', 'b', 'c', 4}) +
                             B({25, 'z', 9}) + B({22, 9}) + "ins" + B({22, 12, 0x20, 2, 5}) + "\f" +
                             B({22, 10, 1, 1, 1, 23, 80}) + e + "[1995m" + e + "[23;78Hwrap\n\t\b" +
                             B({22, 13, 0x4E, '*', 1, 3}) + B({22, 14}) + "end" + e + "[0;1;5;36;41m" +
                             B({22, 25, 4, 27, '[', '1', 'm', 2}) + e + "[12;34f" + e + "[MX" + e + "[3Dk" +
                             e + "x" + e + "[?7h!";
  std::vector<LocalScreen> after;  // after[k]: the screen after k bytes
  Reset(23, /*avatar=*/true);
  // push_back stores a copy of the live screen. This first entry is the screen before any byte, so
  // the list has stream.size() + 1 entries and after[end] needs no offset.
  after.push_back(LocalScreenView());
  for (char c : stream) {
    // The reference uses the single-byte call, while the writes compared with it go through
    // LocalFeed, so the two ways in are checked against each other.
    LocalPutChar(static_cast<std::uint8_t>(c));
    after.push_back(LocalScreenView());
  }

  Reset(23, /*avatar=*/true);
  Feed(stream);
  EXPECT_TRUE(SameScreen(after.back(), LocalScreenView())) << "one write";

  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    // The second write is 1 to 12 bytes long: a cut at 5 is tried with ends 6 to 17. The short
    // follow-ups expose a wrongly carried state before later output can cover it up. The min keeps
    // both the substr and after[end] in range near the end of the stream.
    for (std::size_t end = cut + 1; end <= std::min(stream.size(), cut + 12); ++end) {
      // Each pair of writes is replayed from a blank screen, so the first write really begins at
      // byte 0, as after[end] assumes.
      Reset(23, /*avatar=*/true);
      Feed(stream.substr(0, cut));
      Feed(stream.substr(cut, end - cut));
      ASSERT_TRUE(SameScreen(after[end], LocalScreenView())) << "cut at " << cut << ", up to " << end;
    }
  }
}

// A window is taken only if 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25. Anything else
// selects the whole console instead of being trimmed: right 81 gives 1,1 to 80,25, not a window
// ending at column 80.
TEST(LocalConsoleWindow, WindowSetRule) {
  struct Row {
    const char* name;
    int left, top, right, bottom;
    int want_left, want_top, want_right, want_bottom;
  };
  const std::vector<Row> rows = {
      {"a proper window is taken", 10, 5, 40, 15, 10, 5, 40, 15},
      {"one cell is a window", 80, 25, 80, 25, 80, 25, 80, 25},
      {"left past right", 41, 5, 40, 15, 1, 1, 80, 25},
      {"top past bottom", 10, 16, 40, 15, 1, 1, 80, 25},
      {"right past 80", 10, 5, 81, 15, 1, 1, 80, 25},
      {"bottom past 25", 10, 5, 40, 26, 1, 1, 80, 25},
      {"left 0", 0, 5, 40, 15, 1, 1, 80, 25},
      {"top 0", 10, 0, 40, 15, 1, 1, 80, 25},
      {"negative", -5, -5, 40, 15, 1, 1, 80, 25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset(25);
    // The arguments are row, then column. Row 20, column 70 lies outside the 10,5 to 40,15 window,
    // so taking that window has to bring the cursor inside.
    LocalSetCursor(20, 70);
    LocalSetWindow(r.left, r.top, r.right, r.bottom);
    const LocalScreen& s = LocalScreenView();
    EXPECT_EQ(r.want_left, s.left);
    EXPECT_EQ(r.want_top, s.top);
    EXPECT_EQ(r.want_right, s.right);
    EXPECT_EQ(r.want_bottom, s.bottom);
    // Only being inside is required; the exact position after the change is left open.
    EXPECT_GE(s.x, s.left);
    EXPECT_LE(s.x, s.right);
    EXPECT_GE(s.y, s.top);
    EXPECT_LE(s.y, s.bottom);
  }
}

// Works in a window of 31 columns by 11 rows surrounded by dots in attribute 5, then checks that
// every dot is still there.
TEST(LocalConsoleWindow, EverythingStaysInsideAnInnerWindow) {
  Reset(25, /*avatar=*/true);
  // StatusWrite ignores the window and the emulator state, so it can mark the full grid, and the
  // cursor stays put.
  for (int row = 1; row <= 25; ++row) StatusWrite(std::string(80, '.'), row, 1, 0x05);
  LocalSetWindow(10, 5, 40, 15);
  // A reference to the live screen: the checks below see each later feed without fetching it
  // again.
  const LocalScreen& s = LocalScreenView();
  const std::string e = kEsc;

  Feed("\f");
  EXPECT_EQ(10, s.x);
  EXPECT_EQ(5, s.y);
  EXPECT_EQ(std::string(31, ' '), RowText(5, 10, 31));
  EXPECT_EQ(".", RowText(5, 9, 1));
  EXPECT_EQ(".", RowText(5, 41, 1));

  Feed(e + "[2;3H");  // relative to the window
  // The window's left edge 10 plus 3 - 1 gives column 12, and its top 5 plus 2 - 1 gives row 6.
  EXPECT_EQ(12, s.x);
  EXPECT_EQ(6, s.y);
  Feed(B({22, 8, 1, 1}));  // absolute, pulled inside
  EXPECT_EQ(10, s.x);
  EXPECT_EQ(5, s.y);
  Feed("\t");
  // Tab stops are multiples of 8 counted from the console's column 1, not from the window: column
  // 10 goes to 16.
  EXPECT_EQ(16, s.x);
  Feed(e + "[5;29H\t");
  // Column 29 of the window is 10 + 28 = 38, and the next stop, 40, is also the right edge.
  EXPECT_EQ(40, s.x);
  Feed("\r");
  EXPECT_EQ(10, s.x);

  // Text wraps at column 40 back to column 10, and scrolls inside the window.
  Feed(e + "[1;1H" + std::string(31, 'a') + "b");
  // The 31 characters fill columns 10-40 of row 5 exactly, so the b is the first to land on row 6.
  EXPECT_EQ("b", RowText(6, 10, 1));
  // Row 11 of the window is row 15, its last. The 31st z fills column 40 and scrolls at once: the
  // z row moves to 14, the b from row 6 to 5, and the cursor waits on the blank row 15.
  Feed(e + "[11;1H" + std::string(31, 'z'));
  EXPECT_EQ(10, s.x);
  EXPECT_EQ(15, s.y);
  EXPECT_EQ(std::string(31, 'z'), RowText(14, 10, 31));
  EXPECT_EQ("b", RowText(5, 10, 1));
  EXPECT_EQ(std::string(31, ' '), RowText(15, 10, 31));
  // Insert and delete shift only up to the window's right edge.
  Feed(e + "[3;1H" + std::string(31, 'i') + B({22, 8, 7, 38, 22, 9}) + "INS" + B({22, 8, 7, 12, 22, 14}));
  // INS typed at columns 38-40 leaves 28 i's in columns 10-37. The move to column 12 ends insert
  // mode, and the delete there removes one i, pulls INS left by one and blanks column 40: 27 + 3 +
  // 1 = 31 cells.
  EXPECT_EQ(std::string(27, 'i') + "INS ", RowText(7, 10, 31));
  // Three requests that ask for more than the window holds: a scroll area of the whole console, a
  // fill of 99 by 99, and 255 characters that must keep wrapping at column 40.
  Feed(B({22, 10, 0, 1, 1, 25, 80}) + B({22, 13, 0x70, '#', 99, 99}) + B({25, 'q', 255}));

  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (row >= 5 && row <= 15 && column >= 10 && column <= 40) continue;
      ASSERT_EQ(Cell({'.', 0x05}), At(row, column)) << row << "," << column;
    }
  }
}

TEST(LocalConsoleWindow, ScreenStartResetsAllButCellsAndFlags) {
  Reset(23, /*avatar=*/true, /*monochrome=*/true);
  // Changes everything a screen start must reset: attribute, cursor, saved cursor at 5,5, insert
  // mode, and an escape sequence waiting for more after its 3.
  Feed(kEsc + "[44;1mAB" + kEsc + "[5;5H" + kEsc + "[s" + B({22, 9}) + kEsc + "[3");  // sequence left open
  LocalScreenStart(23);
  const LocalScreen& s = LocalScreenView();
  EXPECT_EQ(1, s.x);
  EXPECT_EQ(1, s.y);
  EXPECT_EQ(7, s.attr);
  EXPECT_EQ(23, s.bottom);
  EXPECT_TRUE(s.avatar);
  EXPECT_TRUE(s.monochrome);
  EXPECT_EQ("AB", RowText(1, 1, 2));
  Feed("1mX" + kEsc + "[u");  // the open sequence is gone, insert mode off, saved cursor at 1,1
  // A sequence still open would have read "[31m" and shown only the X. Insert mode still on would
  // have pushed the old AB along to give "1mXAB".
  EXPECT_EQ("1mX  ", RowText(1, 1, 5));
  EXPECT_EQ(7, At(1, 1).attr);
  EXPECT_EQ(1, s.x);
  EXPECT_EQ(1, s.y);

  // A half-received AVATAR command is dropped too.
  Feed(B({22, 8, 5}));
  LocalScreenStart(23);
  Feed("Q");
  // ^V^H had its row but not its column. Had it survived the screen start, Q would have been taken
  // as that column and not shown.
  EXPECT_EQ("Q", RowText(1, 1, 1));
}

TEST(LocalConsoleWindow, TurningAvatarOffDropsAHalfCommand) {
  Reset(23, /*avatar=*/true);
  // Row 5 is given and the column is still awaited when the flag goes off.
  Feed(B({22, 8, 5}));
  LocalSetFlags(false, false);
  // Q must be text, not the awaited column, and 22 and 25 must vanish without taking the R as an
  // argument. Two cells are filled, so the cursor ends in column 3.
  Feed("Q" + B({22, 25}) + "R");
  EXPECT_EQ("QR", RowText(1, 1, 2));
  EXPECT_EQ(3, LocalScreenView().x);
  EXPECT_EQ(1, LocalScreenView().y);
}

TEST(LocalConsoleWindow, ScreenStartPageLength) {
  // Pairs of page length and resulting bottom row: 1 to 25 are used as given, and anything outside
  // that range gives 25.
  const std::vector<std::pair<int, int>> rows = {{23, 23}, {1, 1}, {25, 25}, {24, 24}, {0, 25}, {26, 25}, {-3, 25}};
  for (const auto& [page_length, bottom] : rows) {
    SCOPED_TRACE(page_length);
    Reset(page_length);
    const LocalScreen& s = LocalScreenView();
    EXPECT_EQ(1, s.left);
    EXPECT_EQ(1, s.top);
    EXPECT_EQ(80, s.right);
    EXPECT_EQ(bottom, s.bottom);
    EXPECT_EQ(bottom, LocalPageLength());
  }
}

TEST(LocalConsoleWindow, ClearsAndCursor) {
  Reset(23);
  // Leaves attribute 17h current, which tells the two clears apart: the window clear uses it, the
  // console clear uses 7.
  Feed(kEsc + "[44mABC");
  LocalClearWindow();
  EXPECT_EQ(Cell({' ', 0x17}), At(1, 1));
  EXPECT_EQ(Cell({' ', 0x17}), At(23, 80));
  // Row 24 lies below the window, so the blank expected there later shows that the console clear
  // is not limited to the window.
  StatusWrite("S", 24, 1, 0x1B);
  Feed(kEsc + "[9;9H");
  LocalClearConsole();
  const LocalScreen& s = LocalScreenView();
  EXPECT_EQ(1, s.x);
  EXPECT_EQ(1, s.y);
  EXPECT_EQ(0x17, s.attr);  // the current attribute is not changed
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(Cell({' ', 7}), At(row, column));
  }
  // Row 99 stops at 23, the window's bottom, which the console clear left in place. Column -4
  // becomes 1.
  LocalSetCursor(99, -4);
  EXPECT_EQ(1, s.x);
  EXPECT_EQ(23, s.y);
  LocalSetCursor(12, 34);
  EXPECT_EQ(34, s.x);
  EXPECT_EQ(12, s.y);
}

// Status text bypasses the parser: ESC, CR and LF each take a cell as glyphs, eight in all, so
// column 9 stays blank. The cursor and attribute of the session are unchanged.
TEST(LocalConsoleStatus, StatusWriteIsDirect) {
  Reset(23);
  Feed(kEsc + "[5;6H");
  StatusWrite(kEsc + "[1mAB\r\n", 24, 1, 0x1B);
  EXPECT_EQ(kEsc + "[1mAB\r\n", RowText(24, 1, 8));
  EXPECT_EQ(0x1B, At(24, 8).attr);
  EXPECT_EQ(Cell({' ', 7}), At(24, 9));
  const LocalScreen& s = LocalScreenView();
  EXPECT_EQ(6, s.x);
  EXPECT_EQ(5, s.y);
  EXPECT_EQ(7, s.attr);
}

TEST(LocalConsoleStatus, StatusWriteWrapsAndStopsAtTheEndOfTheGrid) {
  struct Row {
    const char* name;
    std::string text;
    int row, column;
    std::vector<CellRun> written;  // every cell that changes
  };
  // Text past column 80 continues at column 1 of the next row and is cut after row 25. A start
  // outside the grid writes nothing rather than being moved to the edge.
  const std::vector<Row> rows = {
      {"past column 80 goes on at the next row", std::string(10, 'x'), 24, 75,
       {{24, 75, std::string(6, 'x'), 0x1B}, {25, 1, std::string(4, 'x'), 0x1B}}},
      {"stops after row 25 column 80", "ABCDEFGH", 25, 77, {{25, 77, "ABCD", 0x1B}}},
      {"a whole-screen text stops at the end", std::string(3000, 'w'), 1, 1, {}},
      {"row 0 writes nothing", "ABC", 0, 1, {}},
      {"row 26 writes nothing", "ABC", 26, 1, {}},
      {"column 0 writes nothing", "ABC", 24, 0, {}},
      {"column 81 writes nothing", "ABC", 24, 81, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset(23);
    StatusWrite(r.text, r.row, r.column, 0x1B);
    // One row and one column larger than the grid, so the 1-based positions index it directly and
    // index 0 stays unused.
    std::vector<std::vector<bool>> expected(26, std::vector<bool>(81, false));
    for (const CellRun& run : r.written) {
      for (std::size_t i = 0; i < run.text.size(); ++i) expected[run.row][run.column + i] = true;
    }
    // 3000 characters exceed the 25 * 80 = 2000 cells, so every cell is written. That row leaves
    // its list empty and is recognised here by its length.
    if (r.text.size() == 3000) {
      for (auto& row : expected) std::fill(row.begin() + 1, row.end(), true);
    }
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // The '?' only stands for "written": the character of such a cell is not compared.
        // Attribute 1Bh is what tells it from an untouched blank in 7.
        const Cell want = expected[row][column] ? Cell{'?', 0x1B} : Cell{' ', 7};
        const Cell& got = At(row, column);
        ASSERT_EQ(want.attr, got.attr) << row << "," << column;
        if (!expected[row][column]) {
          ASSERT_EQ(' ', got.ch) << row << "," << column;
        }
      }
    }
  }
}

TEST(LocalConsoleStatus, ClearStatus) {
  // Pairs of argument and first row cleared. The clear runs from there to row 25; values below 1
  // count as 1, and 26 leaves every row as it was.
  const std::vector<std::pair<int, int>> rows = {{24, 24}, {1, 1}, {25, 25}, {0, 1}, {-7, 1}, {26, 26}};
  for (const auto& [first_row, first_cleared] : rows) {
    SCOPED_TRACE(first_row);
    Reset(23);
    LocalClearStatus(first_row, 0x1B);
    for (int row = 1; row <= 25; ++row) {
      const Cell want = row >= first_cleared ? Cell{' ', 0x1B} : Cell{' ', 7};
      // The first and last columns stand for the whole row.
      EXPECT_EQ(want, At(row, 1)) << row;
      EXPECT_EQ(want, At(row, 80)) << row;
    }
  }
}

TEST(LocalConsoleStatus, StatusMessageCentres) {
  struct Row {
    std::size_t length;
    int column;  // 1-based first column of the text
  };
  // (80 - length) / 2 as a 1-based column: one left of true centre for even
  // lengths, as the door's own centred lines.
  const std::vector<Row> rows = {{0, 0}, {1, 39}, {10, 35}, {20, 30}, {21, 29},
                                 {78, 1}, {79, 1}, {80, 1}, {100, 1}};
  // Length 21 gives (80 - 21) / 2 = 29, rounded down. From 79 on the result is 0 or less, so the
  // text starts at column 1 and is cut at 80 characters.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    Reset(23);
    // The o's must all disappear, also beside a short or empty message, since the message takes
    // over the full row. The p's show that row 24 is left alone.
    StatusWrite(std::string(80, 'o'), 25, 1, 0x02);
    StatusWrite(std::string(80, 'p'), 24, 1, 0x02);
    std::string text;
    for (std::size_t i = 0; i < r.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    StatusMessage(text, 0x1B);
    std::string want(80, ' ');
    // An empty text must skip this: its column 0 would make the position -1, which becomes a huge
    // unsigned value and makes replace throw. The number of characters removed equals the number
    // put in, so `want` stays 80 long: length 100 swaps 80 for 80.
    if (r.length > 0) want.replace(r.column - 1, std::min<std::size_t>(r.length, 80), text.substr(0, 81 - r.column));
    EXPECT_EQ(want.substr(0, 80), RowText(25, 1, 80));
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(0x1B, At(25, column).attr) << column;
    EXPECT_EQ(std::string(80, 'p'), RowText(24, 1, 80));
    EXPECT_EQ(1, LocalScreenView().x);
  }
}

}  // namespace

namespace {

// The changed-cell mark lets a reader skip comparing the cells: every call
// that changes a cell or the cursor must move it, or the reader shows a stale
// screen.
TEST(LocalConsole, EveryChangeMovesTheChangedCellMark) {
  // The lambdas capture nothing, so they convert to plain function pointers. They can still use
  // kEsc, which is at namespace scope.
  struct Row {
    const char* name;
    void (*change)();
  };
  const Row rows[] = {
      {"text", [] { Feed("x"); }},
      {"ANSI colour", [] { Feed(kEsc + "[31m"); }},
      {"ANSI clear", [] { Feed(kEsc + "[2J"); }},
      {"one byte", [] { LocalPutChar('y'); }},
      {"clear window", [] { LocalClearWindow(); }},
      {"clear console", [] { LocalClearConsole(); }},
      {"cursor", [] { LocalSetCursor(5, 5); }},
      {"window", [] { LocalSetWindow(2, 2, 70, 20); }},
      {"screen start", [] { LocalScreenStart(23); }},
      {"status write", [] { StatusWrite("status", 24, 1, 0x1F); }},
      {"status clear", [] { LocalClearStatus(24, 0x1F); }},
      {"status message", [] { StatusMessage("message", 0x1F); }},
  };
  // One reset serves all rows, so each change starts from the screen the one before it left, and
  // the order matters. The console clear, for example, homes the cursor, which makes the move to
  // 5,5 a real one.
  Reset(25);
  for (const Row& row : rows) {
    // Copied by value before the change; a reference into the live screen would only be compared
    // with itself.
    const std::uint32_t before = LocalScreenView().changes;
    row.change();
    // Only a difference is asked for, not a larger value, so a counter wrapping round to 0 would
    // still pass. The colour row expects the mark to move for the attribute alone, and the window
    // row although the cursor at 5,5 already lies inside.
    EXPECT_NE(LocalScreenView().changes, before) << row.name;
  }
}

}  // namespace
