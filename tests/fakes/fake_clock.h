// A clock that moves only when told, and a key source for pauses that a test
// scripts.  Both install themselves for their lifetime.
#pragma once

#include <cstdint>
#include <vector>

#include "clock.h"
#include "pause.h"

class FakeClock : public Clock {
 public:
  // Starts at the given local time of day on 1995-07-04.
  explicit FakeClock(std::int64_t ms_of_day = 0);
  ~FakeClock() override;

  std::int64_t NowMs() override { return now_ms_; }
  std::int64_t MonotonicMs() override { return monotonic_ms_; }
  void SleepMs(std::int64_t ms) override {
    slept_ms_ += ms;
    Advance(ms);
  }
  // Records the wait asked for and sleeps through it, or only up to the
  // earliest arrival announced with WakeAt that falls inside it.  Throws
  // std::logic_error after 1,000 waits of 0 ms in a row (a spinning wait).
  bool IdleMs(std::int64_t ms) override;

  // Time passes: the wall clock and the monotonic clock move together.
  void Advance(std::int64_t ms) {
    now_ms_ += ms;
    monotonic_ms_ += ms;
  }
  // The wall clock is put to a time of day of the same date; time passes by
  // the difference (backwards too: a new row of a table starts over).
  void SetMsOfDay(std::int64_t ms_of_day);
  // The wall clock is stepped (NTP, the sysop setting the time); no time passes.
  void StepWall(std::int64_t ms) { now_ms_ += ms; }
  // Something arrives when the wall clock reaches at_ms: an idle wait ends there.
  void WakeAt(std::int64_t at_ms) { wakes_.push_back(at_ms); }
  std::int64_t slept_ms() const { return slept_ms_; }
  // Every idle wait asked for, in ms, in order.
  std::vector<std::int64_t> idle_waits;

 private:
  std::int64_t now_ms_;
  std::int64_t monotonic_ms_ = 5000000;  // an origin of its own, as the system's
  std::int64_t slept_ms_ = 0;
  std::vector<std::int64_t> wakes_;
  int spins_ = 0;  // idle waits of 0 ms in a row
};

// The fake clock installed now, or null (for fakes that announce arrivals).
FakeClock* CurrentFakeClock();

// Pauses move the fake clock; a queued key press ends the next pause at once.
class FakePauseKeys : public KeyWait {
 public:
  explicit FakePauseKeys(FakeClock& clock);
  ~FakePauseKeys() override;
  bool WaitKey(std::int64_t ms) override;
  void PressKey() { ++pending_; }
  std::vector<std::int64_t> waits;  // every wait asked for, in ms

 private:
  FakeClock& clock_;
  int pending_ = 0;
};
