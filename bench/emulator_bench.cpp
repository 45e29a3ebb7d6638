// Speed of the local console emulator against libvterm. One large stream,
// built deterministically in memory to look like a door's output (screens
// cleared and redrawn, colour changes, boxes of code page 437 line
// characters, positioned text, menus, long listings that scroll), is fed in
// text-sized pieces through LocalFeed and through libvterm (25 x 80, 8-bit,
// with its screen layer on, as a terminal uses it). Prints MB/s (10^6 bytes)
// of both and their ratio.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace {

struct Rng {
  std::uint64_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

const char* const kWords[] = {"Varek",  "Wager", "Den",    "ticket", "jackpot", "gold",   "the",
                              "Gods",   "pick",  "drawing", "tonight", "player", "bank",  "of",
                              "Dragon", "Red",   "Legend", "forest", "inn",     "Violet", "a",
                              "six",    "digits", "price",  "you",    "have",    "won",    "and"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

// The door's colour changes: what DoorColorCode sends.
const char* const kColours[] = {"\x1b[0m",       "\x1b[1m\x1b[33m", "\x1b[0m\x1b[32m", "\x1b[36m",
                                "\x1b[1;37;44m", "\x1b[35m",       "\x1b[1m\x1b[31m", "\x1b[0;36m",
                                "\x1b[44m",      "\x1b[40m",       "\x1b[1;33;41m",   "\x1b[0;1;32m"};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

void Words(Rng& rng, std::string& out, int max_length) {
  const std::size_t start = out.size();
  while (static_cast<int>(out.size() - start) < max_length - 8) {
    out += kWords[rng.Below(kWordCount)];
    out += ' ';
    if (rng.Below(6) == 0) out += kColours[rng.Below(kColourCount)];
  }
}

void Screen(Rng& rng, std::string& out) {
  out += rng.Below(2) ? "\x1b[0m\x1b[2J" : "\f";
  // A title centred with a cursor-forward, as DoorCenter sends it.
  out += "\x1b[1;33;44m\x1b[20C";
  Words(rng, out, 40);
  out += "\x1b[0m\r\n\r\n";
  // A box of double lines (no bytes 80h-9Fh, which libvterm reads as C1 codes).
  out += "\x1b[0;36m\xc9";
  out.append(60, '\xcd');
  out += "\xbb\r\n";
  const int box_rows = 4 + rng.Below(6);
  for (int i = 0; i < box_rows; ++i) {
    out += "\xba\x1b[1;37m ";
    Words(rng, out, 50);
    out += "\x1b[0;36m\x1b[K\r\n";
  }
  out += "\xc8";
  out.append(60, '\xcd');
  out += "\xbc\r\n";
  // A menu.
  const int options = 3 + rng.Below(5);
  for (int i = 0; i < options; ++i) {
    out += "\x1b[1;37m(\x1b[1;32m";
    out += static_cast<char>('A' + rng.Below(26));
    out += "\x1b[1;37m)\x1b[0;32m ";
    Words(rng, out, 30);
    out += "\r\n";
  }
  // Positioned fields: the jackpot and a status of the booth.
  for (int i = 0; i < 4; ++i) {
    out += "\x1b[" + std::to_string(1 + rng.Below(23)) + ";" + std::to_string(1 + rng.Below(60)) + "H";
    out += kColours[rng.Below(kColourCount)];
    out += std::to_string(rng.Next() % 10000000);
    out += " gold";
  }
  // Sometimes a long listing that scrolls the window.
  if (rng.Below(3) == 0) {
    out += "\x1b[23;1H";
    const int lines = 20 + rng.Below(40);
    for (int i = 0; i < lines; ++i) {
      out += kColours[rng.Below(kColourCount)];
      out += std::to_string(i + 1);
      out += ".\t";
      Words(rng, out, 40 + rng.Below(35));
      out += "\r\n";
    }
  }
  // The prompt and the typed key echoed with an erase.
  out += "\x1b[0m\x1b[1;32mYour choice: \x1b[0m";
  out += static_cast<char>('a' + rng.Below(26));
  out += "\b \b\r\n";
}

std::string BuildStream(std::size_t target) {
  Rng rng{0x9E3779B97F4A7C15ull};
  std::string out;
  out.reserve(target + 8192);
  while (out.size() < target) Screen(rng, out);
  return out;
}

// Pieces as a door writes them: one text at a time, a few to a few hundred bytes.
std::vector<std::size_t> Pieces(const std::string& stream) {
  Rng rng{12345};
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < stream.size()) {
    at = std::min(stream.size(), at + 1 + static_cast<std::size_t>(rng.Below(400)));
    ends.push_back(at);
  }
  return ends;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double RunLocal(const std::string& stream, const std::vector<std::size_t>& ends, unsigned& check) {
  LocalSetFlags(false, false);
  LocalClearConsole();
  LocalScreenStart(23);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t at = 0;
  for (std::size_t end : ends) {
    LocalFeed(stream.data() + at, end - at);
    at = end;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const LocalScreen& s = LocalScreenView();
  for (const auto& row : s.cells) {
    for (const Cell& c : row) check = check * 31 + c.ch + c.attr * 7u;
  }
  return Seconds(t0, t1);
}

double RunVterm(const std::string& stream, const std::vector<std::size_t>& ends, unsigned& check) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t at = 0;
  for (std::size_t end : ends) {
    vterm_input_write(vt, stream.data() + at, end - at);
    at = end;
  }
  const auto t1 = std::chrono::steady_clock::now();
  VTermScreenCell cell;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      if (vterm_screen_get_cell(screen, VTermPos{row, col}, &cell)) check = check * 31 + cell.chars[0];
    }
  }
  vterm_free(vt);
  return Seconds(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 64;
  const std::string stream = BuildStream(megabytes * 1000 * 1000);
  const std::vector<std::size_t> ends = Pieces(stream);
  std::size_t escapes = 0;
  for (char c : stream) escapes += c == '\x1b';
  const double mb = static_cast<double>(stream.size()) / 1e6;
  std::printf("stream: %.1f MB in %zu writes, %zu escape sequences\n", mb, ends.size(), escapes);

  unsigned check = 0;
  double local_best = 1e30, vterm_best = 1e30;
  // Interleaved rounds, best of each, so that a busy moment on the machine
  // hits both sides alike.
  for (int round = 0; round < 3; ++round) {
    local_best = std::min(local_best, RunLocal(stream, ends, check));
    vterm_best = std::min(vterm_best, RunVterm(stream, ends, check));
    local_best = std::min(local_best, RunLocal(stream, ends, check));
  }
  const double local_rate = mb / local_best;
  const double vterm_rate = mb / vterm_best;
  std::printf("local console (LocalFeed): %8.1f MB/s  (best of 6, %.3f s)\n", local_rate, local_best);
  std::printf("libvterm (screen layer):   %8.1f MB/s  (best of 3, %.3f s)\n", vterm_rate, vterm_best);
  std::printf("ratio: %.1fx\n", local_rate / vterm_rate);
  std::printf("(screen checksum %08x)\n", check);
  return 0;
}
