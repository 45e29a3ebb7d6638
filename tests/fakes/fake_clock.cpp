#include "fake_clock.h"

#include <stdexcept>

namespace {
// 1995-07-04 00:00 as milliseconds since 1970-01-01.
constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kJuly4th1995 = 9315LL * kDayMs;
FakeClock* g_current = nullptr;
}  // namespace

FakeClock::FakeClock(std::int64_t ms_of_day) : now_ms_(kJuly4th1995 + ms_of_day) {
  SetClock(this);
  g_current = this;
}

FakeClock::~FakeClock() {
  SetClock(nullptr);
  if (g_current == this) g_current = nullptr;
}

FakeClock* CurrentFakeClock() { return g_current; }

void FakeClock::SetMsOfDay(std::int64_t ms_of_day) {
  Advance(now_ms_ - now_ms_ % kDayMs + ms_of_day - now_ms_);
}

bool FakeClock::IdleMs(std::int64_t ms) {
  idle_waits.push_back(ms);
  // A wait that asks for nothing again and again, with nothing arriving, is a
  // door spinning: the test ends with an error instead of running for ever.
  spins_ = ms <= 0 ? spins_ + 1 : 0;
  if (spins_ > 1000) throw std::logic_error("the idle wait spins: 1,000 waits of 0 ms in a row");
  std::int64_t until = now_ms_ + ms;
  for (auto it = wakes_.begin(); it != wakes_.end();) {
    if (*it <= now_ms_) {
      it = wakes_.erase(it);  // arrived already
      continue;
    }
    if (*it < until) until = *it;
    ++it;
  }
  SleepMs(until - now_ms_);
  return true;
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
