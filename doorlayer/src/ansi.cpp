// ESC sequences of the local console, in the ANSI.SYS manner: cursor position
// and moves (H f A B C D), save and restore (s u), J (clears the whole window
// whatever its parameter), K (to the end of the line), m (0 1 5 7, 30-37,
// 40-47 mapped onto PC colours), n ignored, and BANSI music "ESC [ M F ... ^N"
// swallowed. Departures from ANSI.SYS: a parameter without digits takes no
// slot (so "ESC [ ; 5 H" is row 5), at most 10 parameters are kept and the
// rest ignored, a digit arriving when the number is already 199 or more
// abandons the sequence, and nothing is ever answered.
#include "local_console.h"
#include "pc_colours.h"

namespace {

enum class AnsiState {
  kNormal,      // no sequence open
  kEscape,      // ESC seen
  kSequence,    // ESC [ seen, collecting parameters
  kMusicStart,  // ESC [ ... M seen; "F" starts the music text
  kMusic,       // inside the music text, until ^N or ESC
};

constexpr int kSlots = 11;  // slots; at most kMaxStored are filled
constexpr int kMaxStored = 10;

// The parameters of one sequence. Every slot is 1 when a sequence starts;
// the slots past `count` are never written, so they are read as 1.
struct Params {
  std::uint16_t number = 0;  // the parameter being read, 0-1989
  bool digit_seen = false;
  int count = 0;             // parameters stored
  std::uint16_t slot[kSlots] = {};
};

struct AnsiParser {
  AnsiState state = AnsiState::kNormal;
  Params params;  // of a sequence left open at the end of a write
};

AnsiParser g_ansi;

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
bool Final(std::uint8_t c, Params& p) {
  const LocalScreen& s = LocalScreenView();
  if (c == 'm') {  // by far the most frequent
    Store(p);
    if (p.count == 0) {
      p.slot[0] = 0;
      p.count = 1;
    }
    const GraphicTable& table = kGraphics[s.monochrome ? 1 : 0];
    std::uint8_t a = s.attr;
    for (int k = 0; k < p.count; ++k) a = ApplyGraphic(a, p.slot[k], table);
    LocalSetAttr(a);
    return true;
  }
  switch (c) {
    case 'H':
    case 'f':
      Store(p);
      LocalSetCursor(Arg(p, 0) + s.top - 1, Arg(p, 1) + s.left - 1);
      return true;
    case 'A':
      Store(p);
      LocalMoveCursor(-Arg(p, 0), 0);
      return true;
    case 'B':
      Store(p);
      LocalMoveCursor(Arg(p, 0), 0);
      return true;
    case 'C':
      Store(p);
      LocalMoveCursor(0, Arg(p, 0));
      return true;
    case 'D':
      Store(p);
      LocalMoveCursor(0, -Arg(p, 0));
      return true;
    case 's':
      LocalSaveCursor();
      return true;
    case 'u':
      LocalRestoreCursor();
      return true;
    case 'J':
      LocalClearWindow();
      return true;
    case 'K':
      LocalClearToEndOfLine();
      return true;
    case 'n':  // a cursor report request; no answer is sent
      return true;
    default:
      return false;
  }
}

}  // namespace

void AnsiReset() { g_ansi = AnsiParser{}; }

bool AnsiBusy() { return g_ansi.state != AnsiState::kNormal; }

std::size_t AnsiFeed(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  if (g_ansi.state == AnsiState::kNormal) {
    if (n == 0 || bytes[0] != 27) return 0;
    if (n < 2 || bytes[1] != '[') {
      g_ansi.state = AnsiState::kEscape;
      i = 1;
    } else {
      // The common case, a whole sequence inside this write, is read in
      // locals; the record is used only when it is left open.
      Params p;
      i = 2;
      const Scan scan = ScanParameters(bytes, i, n, p);
      if (scan == Scan::kGuard) return i;  // the digit is an ordinary character
      if (scan == Scan::kOutOfBytes) {
        g_ansi.state = AnsiState::kSequence;
        g_ansi.params = p;
        return i;
      }
      if (bytes[i] != 'M') return Final(bytes[i], p) ? i + 1 : i;
      g_ansi.state = AnsiState::kMusicStart;
      ++i;
    }
  }
  while (i < n) {
    switch (g_ansi.state) {
      case AnsiState::kNormal:
        return i;
      case AnsiState::kEscape:
        g_ansi.state = AnsiState::kNormal;
        if (bytes[i] != '[') return i;  // the ESC is dropped
        g_ansi.state = AnsiState::kSequence;
        g_ansi.params = Params{};
        ++i;
        break;
      case AnsiState::kSequence: {
        const Scan scan = ScanParameters(bytes, i, n, g_ansi.params);
        if (scan == Scan::kOutOfBytes) return i;
        g_ansi.state = AnsiState::kNormal;
        if (scan == Scan::kGuard) return i;
        if (bytes[i] == 'M') {
          g_ansi.state = AnsiState::kMusicStart;
          ++i;
          break;
        }
        return Final(bytes[i], g_ansi.params) ? i + 1 : i;
      }
      case AnsiState::kMusicStart:
        if (bytes[i] != 'F') {
          g_ansi.state = AnsiState::kNormal;
          return i;
        }
        g_ansi.state = AnsiState::kMusic;
        ++i;
        break;
      case AnsiState::kMusic:
        // The tune is thrown away unread: nothing is kept, shown or played.
        while (i < n && bytes[i] != 14 && bytes[i] != 27) ++i;
        if (i < n) {
          g_ansi.state = bytes[i] == 27 ? AnsiState::kEscape : AnsiState::kNormal;
          ++i;
        }
        break;
    }
  }
  return i;
}
