// The local console emulator: the sysop's 80 x 25 screen of code page 437
// cells, a text window with a cursor and an attribute, driven by exactly the
// bytes the caller is sent. It reads ANSI.SYS-style escape sequences (BANSI
// "ESC [ M F ... ^N" music swallowed) and, with the AVATAR flag, the AVT/0+
// command set. Pure: bytes in, cells out, no I/O. One session per process.
//
// Units: screen.cpp (the screen record, normal characters, the byte loop),
// ansi_parser.cpp (ESC sequences), avatar_parser.cpp (AVATAR commands); the
// parsers reach the screen only through the ScreenActions of src/parsers.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/cell.h"

// The public view of the emulator state; the parser states live privately
// beside it. Rows and columns count from 1.
struct LocalScreen {
  Cell cells[kScreenRows][kScreenColumns];  // [row - 1][column - 1]
  // The text window, inclusive: always 1 <= left <= right <= 80 and
  // 1 <= top <= bottom <= 25.
  int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
  int x = 1, y = 1;           // cursor column and row, always inside the window
  std::uint8_t attr = 7;      // current attribute: bits 0-3 fg, 4-6 bg, 7 blink
  bool avatar = false;        // option 19: AVATAR codes (22, 25) interpreted
  bool monochrome = false;    // ANSI colour parameters 30-37 and 40-47 ignored
  // The changed-cell mark: moves on (and wraps) with every call that may change
  // a cell or the cursor, so that a reader who kept the last value it saw
  // knows without comparing the cells that the screen is as it was.
  std::uint32_t changes = 0;
};

const LocalScreen& LocalScreenView();

// Screen start: attribute 7, every parser state normal (AVATAR insert mode
// off), window columns 1-80 and rows 1 to page_length (by the window-set rule,
// so a page length outside 1-25 gives rows 1-25), cursor and saved cursor at
// the window's top left. Cells and the two flags are left alone; this is also
// how tests get back to a clean state (with LocalClearConsole and
// LocalSetFlags).
void LocalScreenStart(int page_length);

// Taken only when 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25,
// otherwise the window becomes the whole screen. The cursor is pulled inside.
void LocalSetWindow(int left, int top, int right, int bottom);

// Turning AVATAR off drops a half-received AVATAR command.
void LocalSetFlags(bool avatar, bool monochrome);

void LocalPutChar(std::uint8_t c);                 // one byte through the emulator
void LocalFeed(const char* bytes, std::size_t n);  // every byte through the emulator

void LocalClearWindow();   // window cells blank in the current attribute, cursor to the top left
void LocalClearConsole();  // all 25 rows blank in attribute 7, cursor to row 1 column 1
                           //   (pulled inside the window if the window does not hold it)
void LocalSetCursor(int row, int column);  // absolute row and column, kept inside the window

// Direct cell writes for the status rows; no codes are interpreted and the
// cursor does not move. StatusWrite fills consecutive cells as PC text memory
// does: past column 80 it goes on at column 1 of the next row, and stops after
// row 25 column 80. A start outside the grid writes nothing.
void StatusWrite(const std::string& text, int row, int column, std::uint8_t attr);
// Rows first_row..25 become 80 blanks in attr (first_row below 1 counts as 1).
void LocalClearStatus(int first_row, std::uint8_t attr);
// Row 25 becomes 80 blanks in attr, then text goes on row 25 from the 1-based
// column (80 - length) / 2 (integer division, as the door's centred lines: a
// 20-character text takes columns 30-49). Texts of 79 characters or more start
// in column 1; whatever passes column 80 is cut.
void StatusMessage(const std::string& text, std::uint8_t attr);

int LocalPageLength();   // the page length of the last screen start (1-25)
