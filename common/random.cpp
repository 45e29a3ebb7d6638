#include "random.h"

#include <cmath>
#include <cstring>

#include "clock.h"

namespace {
constexpr std::uint32_t kStateMask = 0xFFFFFF;  // 24 bits
std::uint32_t g_state = kRandomStartState;
}  // namespace

void RandomReseed(float time_of_day) {
  // The single-precision time widened to a double; the two upper 16-bit words
  // of its little-endian bytes, XORed, become bits 8-23 of the state.
  double wide = time_of_day;
  std::uint64_t bits;
  std::memcpy(&bits, &wide, sizeof bits);
  std::uint32_t word45 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);  // bytes 4 and 5
  std::uint32_t word67 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);  // bytes 6 and 7
  std::uint32_t seed = word45 ^ word67;
  g_state = (g_state & 0xFF) | (seed << 8);
}

double RandomNext() {
  g_state = (g_state * 16598013u + 12820163u) & kStateMask;
  return g_state / 16777216.0;
}

int RandomDigit() {
  RandomReseed(TimeOfDay());
  return static_cast<int>(std::floor(RandomNext() * 10));
}

std::uint32_t RandomState() { return g_state; }

void RandomSetState(std::uint32_t state) { g_state = state & kStateMask; }
