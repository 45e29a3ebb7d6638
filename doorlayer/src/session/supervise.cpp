// Session supervision: the session clock in PC timer ticks (18.2 a second,
// 1,092 a minute, the count starting again at midnight), the supervision tick
// with the time field, the time limit and the low-time warning, the status
// rows below the local text window, the inactivity and carrier watches, the
// hang-up and the ways out.  Whole seconds are ticks \ 18, as the PC door
// convention counts them; seconds left use 18.2 ticks a second.  The ticks
// are counted on the monotonic clock from the wall clock's tick at the start,
// so that a step of the wall clock neither ends a call nor lengthens it;
// midnight is the date of the wall clock changing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "door.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "text.h"
#include "platform.h"
#include "session/session.h"

namespace {

constexpr std::int64_t kTicksPerMinute = 1092;
constexpr std::int32_t kTicksPerDay = 1573032;    // added to the day offset at a wrap
constexpr std::int32_t kSecondsPerDay = 87390;    // kTicksPerDay \ 18
constexpr std::int32_t kInactivityHangUpTicks = 54;
constexpr int kTimeFieldColumn = 72;

DoorExitHook g_exit_hook = nullptr;

std::int32_t Clamp32(std::int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

constexpr std::int64_t kDayMs = 86400000;

// Days since 1970-01-01 of the wall clock's local time.
std::int64_t WallDate() {
  const std::int64_t now = TheClock().NowMs();
  return now >= 0 ? now / kDayMs : (now - kDayMs + 1) / kDayMs;
}

// Elapsed ticks of the session.  A date later than the latest seen is a
// midnight passed, and a day of ticks joins the day offset; a date that goes
// back (the wall clock set back over midnight) adds nothing, and neither
// moves the elapsed count.
std::int64_t Elapsed() {
  Session& s = TheSession();
  const std::int64_t date = WallDate();
  if (date > s.clock_date) {
    s.day_offset = Clamp32(static_cast<std::int64_t>(s.day_offset) + kTicksPerDay);
    s.clock_date = date;
  }
  return SupervisorTicks() - s.clock_start;
}

// (allowance - elapsed) x 10 / 182, to the nearest whole second.
std::int64_t SecondsLeft(std::int64_t elapsed) {
  const double left = static_cast<double>(TheSession().allowance - elapsed) * 10.0 / 182.0;
  return static_cast<std::int64_t>(std::llround(left));
}

// The first elapsed count from `from` on at which the seconds left fall
// below v: the seconds left only ever fall as the count grows.
std::int64_t FirstElapsedBelow(std::int64_t from, std::int64_t v) {
  if (SecondsLeft(from) < v) return from;
  std::int64_t step = 64;
  std::int64_t hi = from + step;
  while (SecondsLeft(hi) >= v) {
    from = hi;
    step *= 2;
    hi = from + step;
  }
  while (hi - from > 1) {  // SecondsLeft(from) >= v > SecondsLeft(hi)
    const std::int64_t mid = from + (hi - from) / 2;
    if (SecondsLeft(mid) < v) {
      hi = mid;
    } else {
      from = mid;
    }
  }
  return hi;
}

// Milliseconds from now until the session's tick count reaches tick.
std::int64_t MsUntilTick(std::int64_t tick) {
  const Session& s = TheSession();
  const std::int64_t now = s.clock_wall_ms + TheClock().MonotonicMs() - s.clock_monotonic_ms;
  return (tick * 65536000 + 1193179) / 1193180 - now;  // the tick's first millisecond
}

void WriteTimeField(std::int64_t seconds_left) {
  std::string field = SessionOption(kOptionClockRunning) == 0
                          ? SessionText(kMessageClockStopped)
                          : NumberText(seconds_left / 60 + 1) + SessionText(kMessageMinutesUnit);
  // The field runs to column 80; a shorter text leaves no digit of the last one behind.
  const std::size_t width = 80 - kTimeFieldColumn + 1;
  if (field.size() < width) field.append(width - field.size(), ' ');
  field.resize(width);
  // Written and shown only when it changed: every DoorPrint runs this.
  const std::uint8_t colour = StatusColour();
  const LocalScreen& screen = LocalScreenView();
  bool same = true;
  for (std::size_t i = 0; i < width && same; ++i) {
    const Cell& cell = screen.cells[24][kTimeFieldColumn - 1 + static_cast<int>(i)];
    same = cell.ch == static_cast<std::uint8_t>(field[i]) && cell.attr == colour;
  }
  if (same) return;
  StatusWrite(field, 25, kTimeFieldColumn, colour);
  LocalShow();
}

[[noreturn]] void TimeLimitReached() {
  Session& s = TheSession();
  if (SessionOption(kOptionStatusRows) != 0) {
    StatusWrite(SessionText(kMessageTimeOutMark), s.page_length + 1, 70, StatusColour());
    LocalShow();
  }
  RemoteBell();
  DoorWrite(SessionText(kMessageTimeLimit));
  DoorHangUp();
  DoorExit();
}

}  // namespace

std::uint8_t StatusColour() { return static_cast<std::uint8_t>(SessionOption(kOptionStatusColour) & 0xFF); }

void SleepTicks(std::int32_t n) {
  RemoteFlush();
  if (n <= 0) return;
  // 65,536 / 1,193,180 seconds a tick, rounded up to whole milliseconds.
  const std::int64_t ms = (static_cast<std::int64_t>(n) * 65536000 + 1193179) / 1193180;
  TheClock().SleepMs(ms);
}

void SetDoorExitHook(DoorExitHook hook) { g_exit_hook = hook; }

void SessionClockStart() {
  Session& s = TheSession();
  Clock& clock = TheClock();
  const std::int64_t wall = clock.NowMs() % kDayMs;
  s.clock_wall_ms = wall < 0 ? wall + kDayMs : wall;
  s.clock_monotonic_ms = clock.MonotonicMs();
  s.clock_date = WallDate();
  s.clock_start = TicksForMs(s.clock_wall_ms);
  s.day_offset = 0;
  s.low_time_warned = false;
  // Minutes x 1,092 - 18, kept inside 32 bits for absurd minute counts.
  s.allowance = Clamp32(MessageNumber(SessionText(kMessageMinutes)) * kTicksPerMinute - 18);
  s.inactivity_ref = SupervisorSecond();
  s.inactivity_warned = false;
}

void DoorSupervise(int full) {
  Session& s = TheSession();
  if (!s.started) return;
  if (full != 0 && SessionOption(kOptionStatusRows) != 0) {
    const std::uint8_t colour = StatusColour();
    LocalClearStatus(s.page_length + 1, colour);
    StatusWrite(SessionText(kMessageCallerName), 25, 2, colour);
    StatusWrite(SessionText(s.local ? kMessageLocalConnection : kMessageConnection), 25,
                SessionOption(kOptionConnectionColumn), colour);
    if (s.page_length < 24) StatusWrite(SessionText(kMessageStatusTitle), 24, 1, colour);
    LocalShow();
  }
  // A signal that ends the session is served by every tick, so that output
  // and waits alike end promptly.
  if (SessionEndSignal() != 0) SupervisorCarrierWatch(false);

  const std::int64_t left = SecondsLeft(Elapsed());
  if (SessionOption(kOptionStatusRows) != 0) WriteTimeField(left);
  if (left < -1) TimeLimitReached();
  const std::int16_t threshold = SessionOption(kOptionLowTimeWarning);
  if (threshold > 0 && threshold > left && !s.low_time_warned) {
    s.low_time_warned = true;
    RemoteBell();
    DoorWrite(s.line_end + SessionText(kMessageLowTime) + s.line_end);
  }
}

std::int32_t DoorTimeLeft() {
  DoorSupervise(0);
  const std::int64_t used = Elapsed() / kTicksPerMinute;
  return Clamp32(MessageNumber(SessionText(kMessageMinutes)) - used);
}

std::int64_t SupervisorTicks() {
  const Session& s = TheSession();
  const std::int64_t ms = s.clock_wall_ms + TheClock().MonotonicMs() - s.clock_monotonic_ms;
  return ms * 1193180 / 65536000;  // the rule of TicksForMs, without its wrap at 32 bits
}

std::int64_t SupervisorMsUntilDue() {
  Session& s = TheSession();
  if (!s.started) return kNothingDue;
  if (SessionEndSignal() != 0) return 0;
  // The watches act on whole seconds (ticks \ 18): each falls on the first
  // whole second at which its condition holds.
  const std::int64_t elapsed = Elapsed();
  const std::int64_t left = SecondsLeft(elapsed);
  std::int64_t due = FirstElapsedBelow(elapsed, -1);  // the time limit
  if (SessionOption(kOptionStatusRows) != 0 && SessionOption(kOptionClockRunning) != 0 && left >= 60)
    due = std::min(due, FirstElapsedBelow(elapsed, left / 60 * 60));  // the time field's minutes
  const std::int16_t threshold = SessionOption(kOptionLowTimeWarning);
  if (threshold > 0 && !s.low_time_warned) due = std::min(due, FirstElapsedBelow(elapsed, threshold));
  std::int64_t tick = s.clock_start + due;
  tick = (tick + 17) / 18 * 18;
  const std::int64_t r = s.inactivity_ref;
  if (!s.inactivity_warned) tick = std::min(tick, (r + s.inactivity_limit - 29) * 18);
  tick = std::min(tick, (r + s.inactivity_limit + 1) * 18);
  // Midnight: the wall clock's date changes.
  std::int64_t wall = TheClock().NowMs() % kDayMs;
  if (wall < 0) wall += kDayMs;
  return std::max<std::int64_t>(0, std::min(MsUntilTick(tick), kDayMs - wall));
}

std::int64_t SupervisorMsUntilNextSecond() {
  return std::max<std::int64_t>(0, MsUntilTick((SupervisorTicks() / 18 + 1) * 18));
}

std::int32_t SupervisorSecond() { return Clamp32(SupervisorTicks() / 18); }

void SupervisorRestartInactivity() {
  Session& s = TheSession();
  s.inactivity_ref = SupervisorSecond();
  s.inactivity_warned = false;
}

void SupervisorInactivity(std::int32_t r, std::int32_t n) {
  Session& s = TheSession();
  if (n - r < 0) n += kSecondsPerDay;
  const std::int32_t idle = n - r;
  if (idle > s.inactivity_limit - 30 && !s.inactivity_warned) {
    s.inactivity_warned = true;
    RemoteBell();
    DoorPrintLine(SessionText(kMessageInactivityWarning));
  }
  if (idle > s.inactivity_limit) {
    DoorPrintLine(SessionText(kMessageInactivityHangUp));
    SleepTicks(kInactivityHangUpTicks);
    DoorHangUp();
    DoorExit();
  }
}

void SupervisorCarrierWatch(bool carrier_lost) {
  if (!carrier_lost && SessionEndSignal() == 0) return;
  if (!TheSession().started) return;
  StatusMessage(SessionText(kMessageCarrierLoss), StatusColour());
  LocalShow();
  SleepTicks(SessionOption(kOptionCarrierLossTicks));
  DoorExit();
}

void SupervisorClockStop() {
  Session& s = TheSession();
  const std::int32_t minutes = DoorTimeLeft();
  s.recorded_minutes = static_cast<std::int16_t>(
      minutes > INT16_MAX ? INT16_MAX : (minutes < INT16_MIN ? INT16_MIN : minutes));
  DoorSetOption(kOptionClockRunning, 0);
}

void SupervisorClockResume() {
  Session& s = TheSession();
  s.allowance = Clamp32(Elapsed() + s.recorded_minutes * kTicksPerMinute - 18);
  DoorSetOption(kOptionClockRunning, 1);
  DoorSupervise(0);
}

void SupervisorMoveStart(std::int32_t ticks) {
  Session& s = TheSession();
  s.clock_start = Clamp32(static_cast<std::int64_t>(s.clock_start) + ticks);
}

void DoorHangUp() {
  Session& s = TheSession();
  if (!s.started) return;
  StatusMessage(SessionText(kMessageHangUp), StatusColour());
  LocalShow();
  if (!s.local) {
    RemoteFlush();  // the caller reads what came before the line drops
    LinkSetDTR(0);
    SleepTicks(SessionOption(kOptionHangUpTicks));
    LinkSetDTR(1);
  }
}

void DoorClose() {
  Session& s = TheSession();
  if (!s.started) return;
  if (s.emulation >= 1) DoorWrite(s.ansi_reset);  // not plain text
  if (s.local) {
    LocalSetCursor(1, 1);
    LocalClearConsole();
  } else {
    StatusMessage(SessionText(kMessageLeaving), StatusColour());
  }
  LocalShow();
  RemoteFlush();
  if (s.link_state == 0 || s.link_state == 1) LinkClose();
  SessionCloseDisplay();
  s.started = false;
  SessionSignalsEnd();
}

void DoorExit() {
  DoorClose();
  if (g_exit_hook != nullptr) g_exit_hook();
  std::exit(0);
}
