// The local console's screen record and its byte loop: the window, cursor,
// attribute, scrolling and the normal-state characters (form feed, CR, LF,
// backspace, tab, every other byte shown as its code page 437 glyph, as PC
// text memory shows it). Wrapping is immediate, as on ANSI.SYS: a character
// in the right-hand column sends the cursor to the next line at once.
// ESC sequences go to the ANSI parser, AVATAR commands to the AVATAR parser
// (parsers.h); they act on the screen through ConsoleActions.
#include "terminal/screen.h"

#include <algorithm>
#include <cstring>

#include "parsers.h"

namespace {

struct Console {
  LocalScreen screen;
  int page_length = kScreenRows;  // rows of the window at screen start, 1-25
  int saved_x = 1, saved_y = 1;   // ESC [ s
  bool insert = false;            // AVATAR insert mode (^V^I)
  AnsiParser ansi;
  AvatarParser avatar;
};

Console g_console;  // the one session of this process
LocalScreen& g_screen = g_console.screen;

// The operations of the parsers (below); the byte loop uses some of them too.
void LocalSetAttr(std::uint8_t attr);
void LocalMoveCursor(int rows, int columns);
void LocalSaveCursor();
void LocalRestoreCursor();
void LocalClearToEndOfLine();
void LocalPlaceGlyph(std::uint8_t c);
void LocalSetInsert(bool on);
void LocalScrollArea(int top, int left, int bottom, int right, int lines, bool up);
void LocalFillArea(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr);
void LocalDeleteChar();

// The screen as the parsers see it.
class ConsoleActions final : public ScreenActions {
 public:
  const LocalScreen& View() const override { return g_screen; }
  void SetAttr(std::uint8_t attr) override { LocalSetAttr(attr); }
  void SetCursor(int row, int column) override { LocalSetCursor(row, column); }
  void MoveCursor(int rows, int columns) override { LocalMoveCursor(rows, columns); }
  void SaveCursor() override { LocalSaveCursor(); }
  void RestoreCursor() override { LocalRestoreCursor(); }
  void ClearWindow() override { LocalClearWindow(); }
  void ClearToEndOfLine() override { LocalClearToEndOfLine(); }
  void PlaceGlyph(std::uint8_t c) override { LocalPlaceGlyph(c); }
  void SetInsert(bool on) override { LocalSetInsert(on); }
  void ScrollArea(int top, int left, int bottom, int right, int lines, bool up) override {
    LocalScrollArea(top, left, bottom, right, lines, up);
  }
  void FillArea(int top, int left, int bottom, int right, std::uint8_t ch,
                std::uint8_t attr) override {
    LocalFillArea(top, left, bottom, right, ch, attr);
  }
  void DeleteChar() override { LocalDeleteChar(); }
  void Feed(const char* bytes, std::size_t n) override { LocalFeed(bytes, n); }
};
ConsoleActions g_actions;

// The normal-state characters with an action of their own (8 9 10 12 13 22
// 25 27); every other byte is shown as a glyph.
struct ControlTable {
  bool is[256] = {};
  constexpr ControlTable() {
    for (int c : {8, 9, 10, 12, 13, 22, 25, 27}) is[c] = true;
  }
};
constexpr ControlTable kControls;

inline bool IsControl(std::uint8_t c) { return kControls.is[c]; }

inline int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

static_assert(sizeof(Cell) == 2, "a cell is a character byte and an attribute byte");

// The grid as the bytes of one object, for runs that cross rows.
unsigned char* CellBytes(int row, int column) {
  return reinterpret_cast<unsigned char*>(&g_screen.cells) +
         ((row - 1) * kScreenColumns + (column - 1)) * sizeof(Cell);
}

// `count` cells from `bytes` become blanks, sixteen cells to a copy (vector
// stores); this runs for every clear and scroll.
void BlankCells(unsigned char* bytes, int count, std::uint8_t attr) {
  unsigned char sixteen[32];
  for (int k = 0; k < 32; k += 2) {
    sixteen[k] = ' ';
    sixteen[k + 1] = attr;
  }
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) std::memcpy(bytes + 2 * i, sixteen, sizeof sixteen);
  if (i < n) std::memcpy(bytes + 2 * i, sixteen, 2 * (n - i));
}

// Blanks columns left..right of rows top..bottom; whole rows in one run.
void BlankRect(int top, int left, int bottom, int right, std::uint8_t attr) {
  const int width = right - left + 1;
  if (width == kScreenColumns) {
    BlankCells(CellBytes(top, 1), width * (bottom - top + 1), attr);
    return;
  }
  for (int row = top; row <= bottom; ++row) BlankCells(CellBytes(row, left), width, attr);
}

// True when one of the eight bytes of w is below 32 (bytes of 128 and up
// never count).
inline bool HasByteBelow32(std::uint64_t w) {
  return ((w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull) != 0;
}

void ScrollWindowUp() {
  LocalScrollArea(g_screen.top, g_screen.left, g_screen.bottom, g_screen.right, 1, true);
}

void LineFeed() {
  if (g_screen.y < g_screen.bottom) {
    ++g_screen.y;
  } else {
    g_screen.y = g_screen.bottom;
    ScrollWindowUp();
  }
}

// Which unit reads the next byte.
enum class Reader { kNormal, kAnsi, kAvatar };

Reader CurrentReader() {
  if (g_console.avatar.Busy()) return Reader::kAvatar;
  return g_console.ansi.Busy() ? Reader::kAnsi : Reader::kNormal;
}

// A normal-state control character other than ESC. Returns the reader of the
// next byte.
Reader NormalControl(std::uint8_t c) {
  LocalScreen& s = g_screen;
  // Tested in order of frequency rather than by a jump table: line ends
  // come after nearly every text.
  if (c == 13) {
    s.x = s.left;
  } else if (c == 10) {
    LineFeed();
  } else if (c == 8) {
    if (s.x > s.left) {
      --s.x;
      s.cells[s.y - 1][s.x - 1] = Cell{' ', s.attr};
    }
  } else if (c == 9) {
    // Stops every 8 columns counted from 0: column 1 goes to 8, 79 to 80.
    s.x = std::min((s.x / 8) * 8 + 8, s.right);
  } else if (c == 12) {
    s.attr = 3;
    LocalClearWindow();
  } else if (c == 22 || c == 25) {
    if (!s.avatar) return Reader::kNormal;  // dropped
    if (c == 22) {
      g_console.avatar.StartCommand();
    } else {
      g_console.avatar.StartRepeat();
    }
    return Reader::kAvatar;
  }
  return Reader::kNormal;
}

// The normal state over a run of bytes: printable runs go straight into the
// cursor row up to the right edge, ESC sequences are read in place. Stops
// after a 22 or 25 that hands the next byte to the AVATAR parser, setting
// `next`; returns the bytes used (at least one).
std::size_t FeedNormal(const std::uint8_t* p, std::size_t n, Reader& next) {
  LocalScreen& s = g_screen;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (IsControl(c)) {
      if (c == 27) {
        // Read in place; a sequence left open can only be at the end.
        i += g_console.ansi.Feed(p + i, n - i, g_actions);
        continue;
      }
      ++i;
      next = NormalControl(c);
      if (next != Reader::kNormal) return i;
      continue;
    }
    if (g_console.insert) {
      LocalPlaceGlyph(c);
      ++i;
      continue;
    }
    // Locals only in this loop: the cell stores are byte stores and would
    // otherwise force the record to be reloaded on every byte.
    const int x = s.x;
    const std::size_t room = static_cast<std::size_t>(s.right - x + 1);
    const std::size_t end = (n - i < room) ? n : i + room;
    const std::uint8_t a = s.attr;
    Cell* dst = &s.cells[s.y - 1][x - 1];
    std::size_t j = i;
    // Eight bytes at a time while none of them is below 32, then byte by
    // byte up to the next control character.
    while (end - j >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + j, sizeof w);
      if (HasByteBelow32(w)) break;
      for (int k = 0; k < 8; ++k) {
        dst[k].ch = p[j + k];
        dst[k].attr = a;
      }
      dst += 8;
      j += 8;
    }
    while (j < end && !IsControl(p[j])) {
      dst->ch = p[j];
      dst->attr = a;
      ++dst;
      ++j;
    }
    s.x = x + static_cast<int>(j - i);
    i = j;
    if (s.x > s.right) {
      s.x = s.left;
      LineFeed();
    }
  }
  return i;
}

}  // namespace

const LocalScreen& LocalScreenView() { return g_screen; }

void LocalScreenStart(int page_length) {
  ++g_screen.changes;
  LocalScreen& s = g_screen;
  s.attr = 7;
  g_console.ansi.Reset();
  g_console.avatar.Reset();
  g_console.insert = false;
  LocalSetWindow(1, 1, kScreenColumns, page_length);
  g_console.page_length = s.bottom;
  s.x = s.left;
  s.y = s.top;
  g_console.saved_x = s.x;
  g_console.saved_y = s.y;
}

void LocalSetWindow(int left, int top, int right, int bottom) {
  ++g_screen.changes;
  LocalScreen& s = g_screen;
  if (left >= 1 && left <= right && right <= kScreenColumns && top >= 1 && top <= bottom &&
      bottom <= kScreenRows) {
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
  } else {
    s.left = 1;
    s.top = 1;
    s.right = kScreenColumns;
    s.bottom = kScreenRows;
  }
  LocalSetCursor(s.y, s.x);
}

void LocalSetFlags(bool avatar, bool monochrome) {
  if (g_screen.avatar && !avatar) g_console.avatar.Reset();
  g_screen.avatar = avatar;
  g_screen.monochrome = monochrome;
}

void LocalPutChar(std::uint8_t c) { LocalFeed(reinterpret_cast<const char*>(&c), 1); }

void LocalFeed(const char* bytes, std::size_t n) {
  ++g_screen.changes;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
  std::size_t i = 0;
  // At most one parser is busy at a time: 22 and 25 start AVATAR only in the
  // normal state, and ESC starts a sequence only there. A parser's Feed
  // returns early only when it is done, with the stopping byte unread.
  Reader reader = CurrentReader();
  while (i < n) {
    switch (reader) {
      case Reader::kNormal:
        i += FeedNormal(p + i, n - i, reader);
        break;
      case Reader::kAnsi:
        i += g_console.ansi.Feed(p + i, n - i, g_actions);
        reader = Reader::kNormal;
        break;
      case Reader::kAvatar:
        i += g_console.avatar.Feed(p + i, n - i, g_actions);
        reader = CurrentReader();  // a played pattern may leave either one open
        break;
    }
  }
}

void LocalClearWindow() {
  ++g_screen.changes;
  LocalScreen& s = g_screen;
  BlankRect(s.top, s.left, s.bottom, s.right, s.attr);
  s.x = s.left;
  s.y = s.top;
}

void LocalClearConsole() {
  ++g_screen.changes;
  BlankRect(1, 1, kScreenRows, kScreenColumns, 7);
  LocalSetCursor(1, 1);
}

void LocalSetCursor(int row, int column) {
  ++g_screen.changes;
  LocalScreen& s = g_screen;
  s.y = Clamp(row, s.top, s.bottom);
  s.x = Clamp(column, s.left, s.right);
}

void StatusWrite(const std::string& text, int row, int column, std::uint8_t attr) {
  ++g_screen.changes;
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  for (const char ch : text) {
    if (column > kScreenColumns) {
      column = 1;
      if (++row > kScreenRows) return;
    }
    g_screen.cells[row - 1][column - 1] = Cell{static_cast<std::uint8_t>(ch), attr};
    ++column;
  }
}

void LocalClearStatus(int first_row, std::uint8_t attr) {
  ++g_screen.changes;
  const int top = std::max(first_row, 1);
  if (top <= kScreenRows) BlankRect(top, 1, kScreenRows, kScreenColumns, attr);
}

void StatusMessage(const std::string& text, std::uint8_t attr) {
  ++g_screen.changes;
  BlankCells(CellBytes(kScreenRows, 1), kScreenColumns, attr);
  Cell* row = g_screen.cells[kScreenRows - 1];
  const std::size_t length = text.size();
  int column = length >= kScreenColumns ? 0 : (kScreenColumns - static_cast<int>(length)) / 2;
  if (column < 1) column = 1;  // 79 and 80 characters would start in column 0
  for (std::size_t i = 0; i < length && column + static_cast<int>(i) <= kScreenColumns; ++i) {
    row[column - 1 + static_cast<int>(i)] = Cell{static_cast<std::uint8_t>(text[i]), attr};
  }
}

// ---- Operations for the parsers ----

namespace {

void LocalSetAttr(std::uint8_t attr) { g_screen.attr = attr; }

void LocalMoveCursor(int rows, int columns) {
  LocalSetCursor(g_screen.y + rows, g_screen.x + columns);
}

void LocalSaveCursor() {
  g_console.saved_x = g_screen.x;
  g_console.saved_y = g_screen.y;
}

void LocalRestoreCursor() { LocalSetCursor(g_console.saved_y, g_console.saved_x); }

void LocalClearToEndOfLine() {
  LocalScreen& s = g_screen;
  BlankCells(CellBytes(s.y, s.x), s.right - s.x + 1, s.attr);
}

void LocalPlaceGlyph(std::uint8_t c) {
  LocalScreen& s = g_screen;
  Cell* row = s.cells[s.y - 1];
  if (g_console.insert && s.x < s.right) {
    std::memmove(&row[s.x], &row[s.x - 1], static_cast<std::size_t>(s.right - s.x) * sizeof(Cell));
  }
  row[s.x - 1] = Cell{c, s.attr};
  if (++s.x > s.right) {
    s.x = s.left;
    LineFeed();
  }
}

void LocalSetInsert(bool on) { g_console.insert = on; }

void LocalScrollArea(int top, int left, int bottom, int right, int lines, bool up) {
  LocalScreen& s = g_screen;
  top = Clamp(top, s.top, s.bottom);
  bottom = Clamp(bottom, s.top, s.bottom);
  left = Clamp(left, s.left, s.right);
  right = Clamp(right, s.left, s.right);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0) lines = g_console.page_length;
  lines = std::min(lines, height);
  const int width = right - left + 1;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(Cell);
  const int kept = height - lines;
  if (left == 1 && right == kScreenColumns) {
    // Whole rows are contiguous: one move.
    if (kept > 0) {
      if (up) {
        std::memmove(CellBytes(top, 1), CellBytes(top + lines, 1), row_bytes * kept);
      } else {
        std::memmove(CellBytes(top + lines, 1), CellBytes(top, 1), row_bytes * kept);
      }
    }
  } else if (up) {
    for (int row = top; row < top + kept; ++row) {
      std::memmove(&s.cells[row - 1][left - 1], &s.cells[row - 1 + lines][left - 1], row_bytes);
    }
  } else {
    for (int row = bottom; row >= top + lines; --row) {
      std::memmove(&s.cells[row - 1][left - 1], &s.cells[row - 1 - lines][left - 1], row_bytes);
    }
  }
  const int first_new = up ? top + kept : top;
  BlankRect(first_new, left, first_new + lines - 1, right, s.attr);
}

void LocalFillArea(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) {
  LocalScreen& s = g_screen;
  top = Clamp(top, s.top, s.bottom);
  bottom = Clamp(bottom, s.top, s.bottom);
  left = Clamp(left, s.left, s.right);
  right = Clamp(right, s.left, s.right);
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) s.cells[row - 1][column - 1] = Cell{ch, attr};
  }
}

void LocalDeleteChar() {
  LocalScreen& s = g_screen;
  Cell* row = s.cells[s.y - 1];
  std::memmove(&row[s.x - 1], &row[s.x], static_cast<std::size_t>(s.right - s.x) * sizeof(Cell));
  row[s.right - 1] = Cell{' ', s.attr};
}

}  // namespace

int LocalPageLength() { return g_console.page_length; }
