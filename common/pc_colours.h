// The 16 PC text colours and the ANSI colour numbers of the terminal: the
// one table every screen writer and reader of the add-on uses.  The order of
// the low three bits differs (PC: blue is 1, red 4; ANSI: red is 1, blue 4);
// the mapping is its own inverse, so one table serves both directions.
#pragma once

#include <cstdint>

// ANSI colour number (30 + n foreground, 40 + n background) of PC colours 0-7:
// black, blue, green, cyan, red, magenta, brown, light grey.
constexpr std::uint8_t kPcToAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// PC colours 8-15 are the bright forms of 0-7 (ANSI bold).
constexpr int AnsiColourOfPc(int pc) { return kPcToAnsiColour[pc & 7]; }
constexpr int PcColourOfAnsi(int ansi) { return kPcToAnsiColour[ansi & 7]; }
constexpr char AnsiDigitOfPc(int pc) { return static_cast<char>('0' + AnsiColourOfPc(pc)); }

static_assert(PcColourOfAnsi(AnsiColourOfPc(1)) == 1 && AnsiColourOfPc(4) == 1,
              "the PC-to-ANSI colour mapping is its own inverse");
