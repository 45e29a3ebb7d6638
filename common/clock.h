// The clock behind every time-dependent part of the add-on: the PC timer
// ticks since local midnight (18.2 a second, wrapping at midnight), the time
// of day for the random source, the date and time texts, and sleeping.
// Time spans (how long a call or a wait has lasted) come from a monotonic
// clock, which a step of the wall clock (NTP, a sysop setting the time) does
// not move.  Tests swap in a fake that moves only when told (tests/fakes).
#pragma once

#include <cstdint>
#include <string>

struct Clock {
  virtual ~Clock() = default;
  // Local wall-clock time: milliseconds since 1970-01-01 00:00 local time.
  virtual std::int64_t NowMs() = 0;
  // Milliseconds on a clock that only ever runs forward at the pace of real
  // time, from an arbitrary origin: for time spans only.
  virtual std::int64_t MonotonicMs() = 0;
  // Waits `ms` milliseconds (a fake clock simply moves on).
  virtual void SleepMs(std::int64_t ms) = 0;
  // An idle wait of up to `ms` milliseconds with no descriptor to wait on
  // (the fakes of a test have none): a test's clock moves on, to an earlier
  // arrival it knows of if there is one, and says true; the system clock says
  // false and leaves the wait to the caller (which also waits for signals).
  virtual bool IdleMs(std::int64_t) { return false; }
};

Clock& TheClock();
// Replaces the clock for the whole program; nullptr restores the system clock.
void SetClock(Clock* clock);


// Timer ticks since local midnight: floor(seconds * 1193180 / 65536).
std::int32_t TimerTicks();
// Ticks for a number of milliseconds since midnight (the same rule).
std::int32_t TicksForMs(std::int64_t ms_of_day);
// Seconds since midnight with hundredths, stepping with the ticks.
float TimeOfDay();
// "MM-DD-YYYY" and "HH:MM:SS" (seconds rounded) of the clock's local time.
std::string DateText();
std::string TimeText();
