#include "fake_clock.h"

namespace {
// 1995-07-04 00:00 as milliseconds since 1970-01-01.
constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kJuly4th1995 = 9315LL * kDayMs;
}  // namespace

FakeClock::FakeClock(std::int64_t ms_of_day) : now_ms_(kJuly4th1995 + ms_of_day) {
  SetClock(this);
}

FakeClock::~FakeClock() { SetClock(nullptr); }

void FakeClock::SetMsOfDay(std::int64_t ms_of_day) {
  now_ms_ = now_ms_ - now_ms_ % kDayMs + ms_of_day;
}

FakePauseKeys::FakePauseKeys(FakeClock& clock) : clock_(clock) { SetPauseKeys(this); }

FakePauseKeys::~FakePauseKeys() { SetPauseKeys(nullptr); }

bool FakePauseKeys::WaitKey(std::int64_t ms) {
  waits.push_back(ms);
  if (pending_ > 0) {
    --pending_;
    return true;
  }
  clock_.SleepMs(ms);
  return false;
}
