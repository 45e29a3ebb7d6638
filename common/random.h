// The add-on's random source: a 24-bit linear congruential generator that is
// reseeded from the time of day before every digit, as the DOS programs'
// RANDOMIZE TIMER / RND did.  Deliberately weak and reproducible; the
// drawing's winning numbers do not come from here.
#pragma once

#include <cstdint>

constexpr std::uint32_t kRandomStartState = 0x050000;

// Replaces bits 8-23 of the state from a time of day (seconds since midnight).
void RandomReseed(float time_of_day);
// Steps the generator; a value in [0, 1).
double RandomNext();
// Reseeds from the clock's time of day, then floor(RandomNext() * 10): 0 to 9.
int RandomDigit();

std::uint32_t RandomState();
void RandomSetState(std::uint32_t state);
