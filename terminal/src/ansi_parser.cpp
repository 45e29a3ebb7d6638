// ESC sequences of the local console, in the ANSI.SYS manner: cursor position
// and moves (H f A B C D), save and restore (s u), J (clears the whole window
// whatever its parameter), K (to the end of the line), m (0 1 5 7, 30-37,
// 40-47 mapped onto PC colours), n ignored, and BANSI music "ESC [ M F ... ^N"
// swallowed. Departures from ANSI.SYS: a parameter without digits takes no
// slot (so "ESC [ ; 5 H" is row 5), at most 10 parameters are kept and the
// rest ignored, a digit arriving when the number is already 199 or more
// abandons the sequence, and nothing is ever answered.
#include "parsers.h"
#include "pc_colours.h"

namespace {

using AnsiState = AnsiParser::State;
using Params = AnsiParser::Params;
constexpr int kMaxStored = AnsiParser::kMaxStored;

// A parameter without digits takes no slot; the number always starts afresh,
// so parameters past the tenth are simply dropped.
inline void Store(Params& p) {
  if (p.digit_seen && p.count < kMaxStored) p.slot[p.count++] = p.number;
  p.number = 0;
  p.digit_seen = false;
}

// A count or position argument: slot k (0-based), 0 counting as 1.
inline int Arg(const Params& p, int k) { return k >= p.count || p.slot[k] == 0 ? 1 : p.slot[k]; }

enum class Scan { kOutOfBytes, kGuard, kOther };

// Digits and ";" from bytes[i] on. Stops at the end of the bytes, at a digit
// that trips the 199 guard, or at any other byte, with i on it.
inline Scan ScanParameters(const std::uint8_t* bytes, std::size_t& i, std::size_t n, Params& p) {
  std::uint16_t number = p.number;
  bool digit_seen = p.digit_seen;
  Scan result = Scan::kOutOfBytes;
  for (; i < n; ++i) {
    const std::uint8_t d = bytes[i];
    if (d >= '0' && d <= '9') {
      if (number >= 199) {
        result = Scan::kGuard;
        break;
      }
      number = static_cast<std::uint16_t>(number * 10 + (d - '0'));
      digit_seen = true;
    } else if (d == ';') {
      if (digit_seen && p.count < kMaxStored) p.slot[p.count++] = number;
      number = 0;
      digit_seen = false;
    } else {
      result = Scan::kOther;
      break;
    }
  }
  p.number = number;
  p.digit_seen = digit_seen;
  return result;
}

// What each graphic parameter below 48 does to the attribute:
// attr := (attr AND keep) OR set. Reverse (7) is worked out on its own.
struct GraphicRule {
  std::uint8_t keep = 0xFF, set = 0;
};
struct GraphicTable {
  GraphicRule rule[48];
  constexpr explicit GraphicTable(bool monochrome) : rule() {
    rule[0] = {0x00, 0x07};  // reset
    rule[1] = {0xFF, 0x08};  // bright
    rule[5] = {0xFF, 0x80};  // blink
    if (monochrome) return;  // colour parameters have no effect
    for (int d = 0; d < 8; ++d) {
      rule[30 + d] = {0xF8, static_cast<std::uint8_t>(PcColourOfAnsi(d))};       // foreground
      rule[40 + d] = {0x8F, static_cast<std::uint8_t>(PcColourOfAnsi(d) << 4)};  // background
    }
  }
};
constexpr GraphicTable kGraphics[2] = {GraphicTable(false), GraphicTable(true)};

std::uint8_t ApplyGraphic(std::uint8_t a, int p, const GraphicTable& table) {
  if (p == 7) return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
  if (p >= 48) return a;  // no effect
  return static_cast<std::uint8_t>((a & table.rule[p].keep) | table.rule[p].set);
}

// A final character other than "M". Returns false when c is not one: the
// sequence is then abandoned and c is an ordinary character.
bool Final(std::uint8_t c, Params& p, ScreenActions& screen) {
  const LocalScreen& s = screen.View();
  if (c == 'm') {  // by far the most frequent
    Store(p);
    if (p.count == 0) {
      p.slot[0] = 0;
      p.count = 1;
    }
    const GraphicTable& table = kGraphics[s.monochrome ? 1 : 0];
    std::uint8_t a = s.attr;
    for (int k = 0; k < p.count; ++k) a = ApplyGraphic(a, p.slot[k], table);
    screen.SetAttr(a);
    return true;
  }
  switch (c) {
    case 'H':
    case 'f':
      Store(p);
      screen.SetCursor(Arg(p, 0) + s.top - 1, Arg(p, 1) + s.left - 1);
      return true;
    case 'A':
      Store(p);
      screen.MoveCursor(-Arg(p, 0), 0);
      return true;
    case 'B':
      Store(p);
      screen.MoveCursor(Arg(p, 0), 0);
      return true;
    case 'C':
      Store(p);
      screen.MoveCursor(0, Arg(p, 0));
      return true;
    case 'D':
      Store(p);
      screen.MoveCursor(0, -Arg(p, 0));
      return true;
    case 's':
      screen.SaveCursor();
      return true;
    case 'u':
      screen.RestoreCursor();
      return true;
    case 'J':
      screen.ClearWindow();
      return true;
    case 'K':
      screen.ClearToEndOfLine();
      return true;
    case 'n':  // a cursor report request; no answer is sent
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t AnsiParser::Feed(const std::uint8_t* bytes, std::size_t n, ScreenActions& screen) {
  std::size_t i = 0;
  if (state_ == AnsiState::kNormal) {
    if (n == 0 || bytes[0] != 27) return 0;
    if (n < 2 || bytes[1] != '[') {
      state_ = AnsiState::kEscape;
      i = 1;
    } else {
      // The common case, a whole sequence inside this write, is read in
      // locals; the record is used only when it is left open.
      Params p;
      i = 2;
      const Scan scan = ScanParameters(bytes, i, n, p);
      if (scan == Scan::kGuard) return i;  // the digit is an ordinary character
      if (scan == Scan::kOutOfBytes) {
        state_ = AnsiState::kSequence;
        params_ = p;
        return i;
      }
      if (bytes[i] != 'M') return Final(bytes[i], p, screen) ? i + 1 : i;
      state_ = AnsiState::kMusicStart;
      ++i;
    }
  }
  while (i < n) {
    switch (state_) {
      case AnsiState::kNormal:
        return i;
      case AnsiState::kEscape:
        state_ = AnsiState::kNormal;
        if (bytes[i] != '[') return i;  // the ESC is dropped
        state_ = AnsiState::kSequence;
        params_ = Params{};
        ++i;
        break;
      case AnsiState::kSequence: {
        const Scan scan = ScanParameters(bytes, i, n, params_);
        if (scan == Scan::kOutOfBytes) return i;
        state_ = AnsiState::kNormal;
        if (scan == Scan::kGuard) return i;
        if (bytes[i] == 'M') {
          state_ = AnsiState::kMusicStart;
          ++i;
          break;
        }
        return Final(bytes[i], params_, screen) ? i + 1 : i;
      }
      case AnsiState::kMusicStart:
        if (bytes[i] != 'F') {
          state_ = AnsiState::kNormal;
          return i;
        }
        state_ = AnsiState::kMusic;
        ++i;
        break;
      case AnsiState::kMusic:
        // The tune is thrown away unread: nothing is kept, shown or played.
        while (i < n && bytes[i] != 14 && bytes[i] != 27) ++i;
        if (i < n) {
          state_ = bytes[i] == 27 ? AnsiState::kEscape : AnsiState::kNormal;
          ++i;
        }
        break;
    }
  }
  return i;
}
