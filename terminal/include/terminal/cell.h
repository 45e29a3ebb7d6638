// One character cell of the 80 x 25 local text screen, as in PC text-mode
// memory: a code page 437 character byte and an attribute byte (bits 0-3
// foreground, 4-6 background, 7 blink).
#pragma once

#include <cstdint>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
};

inline bool operator==(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }
inline bool operator!=(const Cell& a, const Cell& b) { return !(a == b); }
