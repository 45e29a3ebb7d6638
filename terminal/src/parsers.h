// The two parsers of the screen model, apart from the screen they drive: the
// ANSI.SYS escape sequences and the AVATAR/0+ commands.  A parser holds only
// where it stands in a sequence; what a sequence means it asks of a
// ScreenActions, which the screen (screen.cpp) implements and a test may
// replace, so that each side can be read and tested alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/screen.h"

// What the parsers do to a screen.  Rows and columns count from 1; every area
// is cut to the window.
class ScreenActions {
 public:
  virtual ~ScreenActions() = default;
  virtual const LocalScreen& View() const = 0;
  virtual void SetAttr(std::uint8_t attr) = 0;
  virtual void SetCursor(int row, int column) = 0;   // absolute, kept inside the window
  virtual void MoveCursor(int rows, int columns) = 0;  // relative, stopping at the window edges
  virtual void SaveCursor() = 0;
  virtual void RestoreCursor() = 0;                    // pulled inside the window
  virtual void ClearWindow() = 0;
  virtual void ClearToEndOfLine() = 0;                 // cursor to right edge, current attribute
  virtual void PlaceGlyph(std::uint8_t c) = 0;         // show c as a glyph, advance, wrap, scroll
  virtual void SetInsert(bool on) = 0;
  virtual void ScrollArea(int top, int left, int bottom, int right, int lines, bool up) = 0;
  virtual void FillArea(int top, int left, int bottom, int right, std::uint8_t ch,
                        std::uint8_t attr) = 0;
  virtual void DeleteChar() = 0;  // cells right of the cursor move left, a blank enters at the right edge
  virtual void Feed(const char* bytes, std::size_t n) = 0;  // bytes through the whole emulator
};

// ESC sequences (ansi_parser.cpp).  Feed is called in the normal state with
// the ESC as the first byte, or to go on with a sequence left open (Busy) by
// the last write.  It returns how many bytes it used; it stops early only when
// the sequence is over, and the byte it stops at belongs to the normal state.
class AnsiParser {
 public:
  enum class State {
    kNormal,      // no sequence open
    kEscape,      // ESC seen
    kSequence,    // ESC [ seen, collecting parameters
    kMusicStart,  // ESC [ ... M seen; "F" starts the music text
    kMusic,       // inside the music text, until ^N or ESC
  };
  static constexpr int kSlots = 11;  // slots; at most kMaxStored are filled
  static constexpr int kMaxStored = 10;
  // The parameters of one sequence. Every slot is 1 when a sequence starts;
  // the slots past `count` are never written, so they are read as 1.
  struct Params {
    std::uint16_t number = 0;  // the parameter being read, 0-1989
    bool digit_seen = false;
    int count = 0;             // parameters stored
    std::uint16_t slot[kSlots] = {};
  };

  void Reset() { *this = AnsiParser{}; }
  bool Busy() const { return state_ != State::kNormal; }
  std::size_t Feed(const std::uint8_t* bytes, std::size_t n, ScreenActions& screen);

 private:
  State state_ = State::kNormal;
  Params params_;  // of a sequence left open at the end of a write
};

// AVATAR commands (avatar_parser.cpp).  Feed goes on with a command started
// by StartCommand or StartRepeat, same contract as AnsiParser::Feed.
class AvatarParser {
 public:
  enum class State {
    kIdle,
    kCommand,        // ^V seen: the next byte is the command
    kArguments,      // collecting `needed` bytes for `command`
    kPatternLength,  // ^V^Y: the pattern length
    kPattern,        // ^V^Y: the pattern bytes
    kPatternCount,   // ^V^Y: how many times to play it
  };

  void Reset() { *this = AvatarParser{}; }
  void StartCommand();  // character 22 seen
  void StartRepeat();   // character 25 seen
  bool Busy() const { return state_ != State::kIdle; }
  std::size_t Feed(const std::uint8_t* bytes, std::size_t n, ScreenActions& screen);

 private:
  void Execute(int command, const std::uint8_t* a, ScreenActions& screen);
  void PlayPattern(int count, ScreenActions& screen);

  State state_ = State::kIdle;
  int command_ = 0;
  int needed_ = 0;           // argument bytes of `command_`
  int got_ = 0;              // argument or pattern bytes collected
  std::uint8_t args_[5] = {};
  int pattern_length_ = 0;   // 0-255
  std::uint8_t pattern_[255] = {};
  int playing_ = 0;          // a pattern is being played
};
