// AVATAR/0+ (AVT/0+) commands of the local console, read only while the AVATAR
// flag is on: ^V and a command byte with its argument bytes (taken whatever
// their values), and ^Y character, count. Rows and columns in commands are
// absolute screen positions, pulled inside the window. Every ^V command but
// ^V^I and ^V^Y switches insert mode off; an unknown command byte is an
// ordinary character. Departure: the ^V^Y pattern is played through the whole
// emulator, but a ^V^Y completed while a pattern is playing is dropped, so
// repeats never nest (a few bytes cannot ask for unbounded work).
#include <cstring>

#include "local_console.h"

namespace {

enum class AvatarState {
  kIdle,
  kCommand,        // ^V seen: the next byte is the command
  kArguments,      // collecting `needed` bytes for `command`
  kPatternLength,  // ^V^Y: the pattern length
  kPattern,        // ^V^Y: the pattern bytes
  kPatternCount,   // ^V^Y: how many times to play it
};

constexpr int kCharRepeat = 256;  // `command` for ^Y character, count

struct AvatarParser {
  AvatarState state = AvatarState::kIdle;
  int command = 0;
  int needed = 0;           // argument bytes of `command`
  int got = 0;              // argument or pattern bytes collected
  std::uint8_t args[5] = {};
  int pattern_length = 0;   // 0-255
  std::uint8_t pattern[255] = {};
  int playing = 0;          // a pattern is being played
};

AvatarParser g_avatar;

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

void Execute(int command, const std::uint8_t* a) {
  if (command != 9 && command != kCharRepeat) LocalSetInsert(false);
  const LocalScreen& s = LocalScreenView();
  switch (command) {
    case 1: LocalSetAttr(a[0]); break;
    case 2: LocalSetAttr(s.attr | 0x80); break;
    case 3: LocalMoveCursor(-1, 0); break;
    case 4: LocalMoveCursor(1, 0); break;
    case 5: LocalMoveCursor(0, -1); break;
    case 6: LocalMoveCursor(0, 1); break;
    case 7: LocalClearToEndOfLine(); break;
    case 8: LocalSetCursor(a[0], a[1]); break;  // row, column
    case 9: LocalSetInsert(true); break;
    case 10:  // lines, top, left, bottom, right; 0 lines = the page length
    case 11: LocalScrollArea(a[1], a[2], a[3], a[4], a[0], command == 10); break;
    case 12:  // attribute, rows, columns: from the cursor to (y + rows, x + columns)
      LocalFillArea(s.y, s.x, s.y + a[1], s.x + a[2], ' ', a[0]);
      break;
    case 13:  // attribute, character, rows, columns
      LocalFillArea(s.y, s.x, s.y + a[2], s.x + a[3], a[1], a[0]);
      break;
    case 14: LocalDeleteChar(); break;
    case kCharRepeat:  // character, count: placed as glyphs, never interpreted
      for (int k = 0; k < a[1]; ++k) LocalPlaceGlyph(a[0]);
      break;
    default: break;
  }
}

void PlayPattern(int count) {
  if (g_avatar.playing) return;  // nested repeat: dropped
  std::uint8_t copy[sizeof g_avatar.pattern];
  const int length = g_avatar.pattern_length;
  std::memcpy(copy, g_avatar.pattern, static_cast<std::size_t>(length));
  g_avatar.playing = 1;
  for (int k = 0; k < count; ++k) LocalFeed(reinterpret_cast<const char*>(copy), length);
  g_avatar.playing = 0;
}

}  // namespace

void AvatarReset() { g_avatar = AvatarParser{}; }

void AvatarStartCommand() { g_avatar.state = AvatarState::kCommand; }

void AvatarStartRepeat() {
  g_avatar.state = AvatarState::kArguments;
  g_avatar.command = kCharRepeat;
  g_avatar.needed = 2;
  g_avatar.got = 0;
}

bool AvatarBusy() { return g_avatar.state != AvatarState::kIdle; }

std::size_t AvatarFeed(const std::uint8_t* bytes, std::size_t n) {
  AvatarParser& v = g_avatar;
  std::size_t i = 0;
  while (i < n && v.state != AvatarState::kIdle) {
    const std::uint8_t c = bytes[i];
    switch (v.state) {
      case AvatarState::kIdle:
        break;
      case AvatarState::kCommand: {
        const int needed = ArgumentCount(c);
        if (needed < 0) {
          v.state = AvatarState::kIdle;
          return i;  // not a command: an ordinary character
        }
        ++i;
        if (c == 25) {
          v.state = AvatarState::kPatternLength;
        } else if (needed == 0) {
          v.state = AvatarState::kIdle;
          Execute(c, v.args);
        } else {
          v.command = c;
          v.needed = needed;
          v.got = 0;
          v.state = AvatarState::kArguments;
        }
        break;
      }
      case AvatarState::kArguments:
        v.args[v.got++] = c;
        ++i;
        if (v.got == v.needed) {
          v.state = AvatarState::kIdle;
          std::uint8_t args[sizeof v.args];
          std::memcpy(args, v.args, sizeof args);
          Execute(v.command, args);
        }
        break;
      case AvatarState::kPatternLength:
        v.pattern_length = c;
        v.got = 0;
        v.state = c == 0 ? AvatarState::kPatternCount : AvatarState::kPattern;
        ++i;
        break;
      case AvatarState::kPattern:
        v.pattern[v.got++] = c;
        ++i;
        if (v.got == v.pattern_length) v.state = AvatarState::kPatternCount;
        break;
      case AvatarState::kPatternCount:
        v.state = AvatarState::kIdle;
        ++i;
        PlayPattern(c);
        break;
    }
  }
  return i;
}
