// The ANSI and AVATAR parsers alone, on a screen that only records what it
// is asked: the sequences' meaning without the screen's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers.h"

namespace {

// Checks what the ANSI and AVATAR parsers ask of a screen, with no real screen behind them. A test
// feeds bytes to a parser, which calls the recorder through ScreenActions; each action becomes one
// line of text, and the test compares the whole list, so order, repeats and unexpected calls all
// count. The ANSI tests also compare how many bytes were taken, since a parser may stop before the
// end of its input.
class RecordingScreen : public ScreenActions {
 public:
  std::vector<std::string> calls;
  // Handed out by View() but not altered by the recorded actions, so a parser that reads it after
  // SetAttr or SetCursor still sees the starting state.
  LocalScreen view;

  const LocalScreen& View() const override { return view; }
  void SetAttr(std::uint8_t attr) override { Add("attr " + std::to_string(attr)); }
  void SetCursor(int row, int column) override {
    Add("cursor " + std::to_string(row) + "," + std::to_string(column));
  }
  void MoveCursor(int rows, int columns) override {
    Add("move " + std::to_string(rows) + "," + std::to_string(columns));
  }
  void SaveCursor() override { Add("save"); }
  void RestoreCursor() override { Add("restore"); }
  void ClearWindow() override { Add("clear"); }
  void ClearToEndOfLine() override { Add("clear to end"); }
  void PlaceGlyph(std::uint8_t c) override { Add(std::string("glyph ") + static_cast<char>(c)); }
  void SetInsert(bool on) override { Add(on ? "insert on" : "insert off"); }
  void ScrollArea(int top, int left, int bottom, int right, int lines, bool up) override {
    Add("scroll " + std::to_string(top) + "," + std::to_string(left) + "," + std::to_string(bottom) +
        "," + std::to_string(right) + " by " + std::to_string(lines) + (up ? " up" : " down"));
  }
  void FillArea(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) override {
    Add("fill " + std::to_string(top) + "," + std::to_string(left) + "," + std::to_string(bottom) + "," +
        std::to_string(right) + " " + static_cast<char>(ch) + " " + std::to_string(attr));
  }
  void DeleteChar() override { Add("delete"); }
  void Feed(const char* bytes, std::size_t n) override { Add("feed " + std::string(bytes, n)); }

 private:
  void Add(const std::string& call) { calls.push_back(call); }
};

// Returns the parser's own count of bytes taken, ESC included.
std::size_t FeedAll(AnsiParser& parser, const std::string& bytes, ScreenActions& screen) {
  return parser.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), screen);
}

TEST(AnsiParser, AsksTheScreenForWhatEachSequenceMeans) {
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t used;  // bytes the parser takes; the rest belongs to the normal state
    std::vector<std::string> calls;
  };
  // The attribute row adds up as bright 8 + red 4 + blue background 1 * 16 = 28. In "ESC [ 5 Z x"
  // the count stops at 3, before the Z, so Z is still there to be shown; the music row takes its
  // closing ^N as the eighth byte and leaves only the x.
  const Row rows[] = {
      {"position from the window's corner", "\x1b[5;10H", 7, {"cursor 5,10"}},
      {"a parameter without digits takes no slot", "\x1b[;5H", 5, {"cursor 5,1"}},
      {"up", "\x1b[3A", 4, {"move -3,0"}},
      {"right, 0 counting as 1", "\x1b[0C", 4, {"move 0,1"}},
      {"save and restore", "\x1b[s", 3, {"save"}},
      {"clear the window whatever its parameter", "\x1b[0J", 4, {"clear"}},
      {"bright red on blue onto attribute 7", "\x1b[1;31;44m", 10, {"attr 28"}},
      {"an unknown final ends the sequence and stays a character", "\x1b[5Zx", 3, {}},
      {"music swallowed up to ^N", "\x1b[MFabc\x0ex", 8, {}},
  };
  for (const Row& row : rows) {
    AnsiParser parser;
    RecordingScreen screen;
    EXPECT_EQ(FeedAll(parser, row.bytes, screen), row.used) << row.name;
    EXPECT_EQ(screen.calls, row.calls) << row.name;
    EXPECT_FALSE(parser.Busy()) << row.name;
  }
}

// The digit 1 ends the first write and 2 begins the next, so row 12 comes out only if the
// half-read number is kept between calls.
TEST(AnsiParser, ASequenceCutBetweenWritesGoesOn) {
  AnsiParser parser;
  RecordingScreen screen;
  EXPECT_EQ(FeedAll(parser, "\x1b[1", screen), 3u);
  EXPECT_TRUE(parser.Busy());
  EXPECT_EQ(FeedAll(parser, "2;4H", screen), 4u);
  EXPECT_EQ(screen.calls, std::vector<std::string>{"cursor 12,4"});
}

TEST(AvatarParser, CommandsAndTheRepeatReachTheScreen) {
  struct Row {
    const char* name;
    bool repeat;  // started by ^Y rather than ^V
    std::string bytes;
    std::vector<std::string> calls;
  };
  // The bytes start after the ^V or ^Y, which the Start calls below stand for. Scroll operands
  // come as lines, top, left, bottom, right: 2, 1, 1, 5, 0x50 = 80. The pattern is a length, the
  // text, then a count; its literal is split because \x02ab would be read as one hex escape.
  const Row rows[] = {
      {"attribute", false, std::string("\x01\x1f", 2), {"insert off", "attr 31"}},
      {"position, row then column", false, "\x08\x05\x0a", {"insert off", "cursor 5,10"}},
      {"insert mode keeps itself on", false, "\x09", {"insert on"}},
      {"scroll up", false, std::string("\x0a\x02\x01\x01\x05\x50", 6),
       {"insert off", "scroll 1,1,5,80 by 2 up"}},
      {"character repeat as glyphs", true, "z\x03", {"glyph z", "glyph z", "glyph z"}},
      {"pattern played through the emulator, insert mode left", false, "\x19\x02" "ab\x02", {"feed ab", "feed ab"}},
  };
  for (const Row& row : rows) {
    AvatarParser parser;
    RecordingScreen screen;
    if (row.repeat) {
      parser.StartRepeat();
    } else {
      parser.StartCommand();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
    EXPECT_EQ(parser.Feed(bytes, row.bytes.size(), screen), row.bytes.size()) << row.name;
    EXPECT_EQ(screen.calls, row.calls) << row.name;
    EXPECT_FALSE(parser.Busy()) << row.name;
  }
}

}  // namespace
