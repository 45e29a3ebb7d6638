/*
 * Turns the current clock's local milliseconds into timer ticks, a time of day and date and time
 * texts. Each function reads TheClock() afresh, so separate calls can fall on either side of
 * midnight.
 */
#include "clock.h"

#include <cmath>
#include <cstdio>

Clock& SystemClock();  // clock_posix.cpp

namespace {

constexpr std::int64_t kDayMs = 86400000;
Clock* g_clock = nullptr;

std::int64_t MsOfDay() {
  std::int64_t ms = TheClock().NowMs() % kDayMs;
  // C++ remainders keep the sign: -1 ms becomes 86399999, the last millisecond of the day before.
  return ms < 0 ? ms + kDayMs : ms;
}

// Year, month, day of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Counts from 0000-03-01, so a leap day ends its year; day 0 gives mp 10, hence January 1, and
  // the year moves up to 1970.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

Clock& TheClock() { return g_clock != nullptr ? *g_clock : SystemClock(); }

void SetClock(Clock* clock) { g_clock = clock; }

std::int32_t TicksForMs(std::int64_t ms_of_day) {
  // The PC timer runs at 1193180 / 65536 ticks a second.
  return static_cast<std::int32_t>(ms_of_day * 1193180 / (65536LL * 1000));
}

std::int32_t TimerTicks() { return TicksForMs(MsOfDay()); }

float TimeOfDay() {
  double seconds = TimerTicks() * 65536.0 / 1193180.0;
  // Cut, not rounded: tick 1 (0.0549 s) gives 0.05.
  return static_cast<float>(std::floor(seconds * 100.0) / 100.0);
}

std::string DateText() {
  std::int64_t now = TheClock().NowMs();
  // Rounds down, so -1 ms is day -1, 12-31-1969.
  std::int64_t days = now >= 0 ? now / kDayMs : (now - kDayMs + 1) / kDayMs;
  int year, month, day;
  CivilFromDays(days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
}

std::string TimeText() {
  // From 23:59:59.500 the rounding reaches 86400, which wraps to 00:00:00.
  std::int64_t seconds = (MsOfDay() + 500) / 1000 % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}
