// The system clock: local wall-clock time from clock_gettime and the time
// zone's offset, time spans from CLOCK_MONOTONIC, and sleeps that are real
// sleeps.
#include <time.h>

#include <cerrno>

#include "clock.h"

namespace {

class PosixClock : public Clock {
 public:
  std::int64_t NowMs() override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    return (static_cast<std::int64_t>(now.tv_sec) + local.tm_gmtoff) * 1000 + now.tv_nsec / 1000000;
  }

  std::int64_t MonotonicMs() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  void SleepMs(std::int64_t ms) override {
    if (ms <= 0) return;
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}
