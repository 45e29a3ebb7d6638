// AVATAR/0+ (AVT/0+) commands of the local console, read only while the AVATAR
// flag is on: ^V and a command byte with its argument bytes (taken whatever
// their values), and ^Y character, count. Rows and columns in commands are
// absolute screen positions, pulled inside the window. Every ^V command but
// ^V^I and ^V^Y switches insert mode off; an unknown command byte is an
// ordinary character. Departure: the ^V^Y pattern is played through the whole
// emulator, but a ^V^Y completed while a pattern is playing is dropped, so
// repeats never nest (a few bytes cannot ask for unbounded work).
#include <cstring>

#include "parsers.h"

namespace {

using AvatarState = AvatarParser::State;

constexpr int kCharRepeat = 256;  // `command` for ^Y character, count

// Argument bytes of each ^V command, -1 for a byte that is no command.
int ArgumentCount(std::uint8_t command) {
  switch (command) {
    case 1: return 1;
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 14: return 0;
    case 8: return 2;
    case 10: case 11: return 5;
    case 12: return 3;
    case 13: return 4;
    case 25: return 1;  // the pattern length; the rest is read by its own states
    default: return -1;
  }
}

}  // namespace

void AvatarParser::Execute(int command, const std::uint8_t* a, ScreenActions& screen) {
  if (command != 9 && command != kCharRepeat) screen.SetInsert(false);
  const LocalScreen& s = screen.View();
  switch (command) {
    case 1: screen.SetAttr(a[0]); break;
    case 2: screen.SetAttr(s.attr | 0x80); break;
    case 3: screen.MoveCursor(-1, 0); break;
    case 4: screen.MoveCursor(1, 0); break;
    case 5: screen.MoveCursor(0, -1); break;
    case 6: screen.MoveCursor(0, 1); break;
    case 7: screen.ClearToEndOfLine(); break;
    case 8: screen.SetCursor(a[0], a[1]); break;  // row, column
    case 9: screen.SetInsert(true); break;
    case 10:  // lines, top, left, bottom, right; 0 lines = the page length
    case 11: screen.ScrollArea(a[1], a[2], a[3], a[4], a[0], command == 10); break;
    case 12:  // attribute, rows, columns: from the cursor to (y + rows, x + columns)
      screen.FillArea(s.y, s.x, s.y + a[1], s.x + a[2], ' ', a[0]);
      break;
    case 13:  // attribute, character, rows, columns
      screen.FillArea(s.y, s.x, s.y + a[2], s.x + a[3], a[1], a[0]);
      break;
    case 14: screen.DeleteChar(); break;
    case kCharRepeat:  // character, count: placed as glyphs, never interpreted
      for (int k = 0; k < a[1]; ++k) screen.PlaceGlyph(a[0]);
      break;
    default: break;
  }
}

void AvatarParser::PlayPattern(int count, ScreenActions& screen) {
  if (playing_) return;  // nested repeat: dropped
  std::uint8_t copy[sizeof pattern_];
  const int length = pattern_length_;
  std::memcpy(copy, pattern_, static_cast<std::size_t>(length));
  playing_ = 1;
  for (int k = 0; k < count; ++k) screen.Feed(reinterpret_cast<const char*>(copy), length);
  playing_ = 0;
}


void AvatarParser::StartCommand() { state_ = AvatarState::kCommand; }

void AvatarParser::StartRepeat() {
  state_ = AvatarState::kArguments;
  command_ = kCharRepeat;
  needed_ = 2;
  got_ = 0;
}

std::size_t AvatarParser::Feed(const std::uint8_t* bytes, std::size_t n, ScreenActions& screen) {
  std::size_t i = 0;
  while (i < n && state_ != AvatarState::kIdle) {
    const std::uint8_t c = bytes[i];
    switch (state_) {
      case AvatarState::kIdle:
        break;
      case AvatarState::kCommand: {
        const int needed = ArgumentCount(c);
        if (needed < 0) {
          state_ = AvatarState::kIdle;
          return i;  // not a command: an ordinary character
        }
        ++i;
        if (c == 25) {
          state_ = AvatarState::kPatternLength;
        } else if (needed == 0) {
          state_ = AvatarState::kIdle;
          Execute(c, args_, screen);
        } else {
          command_ = c;
          needed_ = needed;
          got_ = 0;
          state_ = AvatarState::kArguments;
        }
        break;
      }
      case AvatarState::kArguments:
        args_[got_++] = c;
        ++i;
        if (got_ == needed_) {
          state_ = AvatarState::kIdle;
          std::uint8_t args[sizeof args_];
          std::memcpy(args, args_, sizeof args);
          Execute(command_, args, screen);
        }
        break;
      case AvatarState::kPatternLength:
        pattern_length_ = c;
        got_ = 0;
        state_ = c == 0 ? AvatarState::kPatternCount : AvatarState::kPattern;
        ++i;
        break;
      case AvatarState::kPattern:
        pattern_[got_++] = c;
        ++i;
        if (got_ == pattern_length_) state_ = AvatarState::kPatternCount;
        break;
      case AvatarState::kPatternCount:
        state_ = AvatarState::kIdle;
        ++i;
        PlayPattern(c, screen);
        break;
    }
  }
  return i;
}
