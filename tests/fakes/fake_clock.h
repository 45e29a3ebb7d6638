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
  void SleepMs(std::int64_t ms) override {
    slept_ms_ += ms;
    now_ms_ += ms;
  }

  void Advance(std::int64_t ms) { now_ms_ += ms; }
  void SetMsOfDay(std::int64_t ms_of_day);
  std::int64_t slept_ms() const { return slept_ms_; }

 private:
  std::int64_t now_ms_;
  std::int64_t slept_ms_ = 0;
};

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
