// Code page 437, the PC's character set, as the sysop's terminal shows it.
#pragma once

#include <cstdint>

// The Unicode character shown for a code page 437 byte (0 shows as a blank;
// the control range shows its glyphs, as PC text memory does).
char32_t Cp437ToUnicode(std::uint8_t byte);
