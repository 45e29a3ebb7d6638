// Session supervision: the session clock in PC timer ticks (18.2 a second,
// 1,092 a minute, the count starting again at midnight), the supervision tick
// with the time field, the time limit and the low-time warning, the status
// rows below the local text window, the inactivity and carrier watches, the
// hang-up and the ways out.  Whole seconds are ticks \ 18, as the PC door
// convention counts them; seconds left use 18.2 ticks a second.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "door.h"
#include "link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session.h"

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

// Elapsed ticks of the session.  A tick count smaller than the last one seen
// means midnight has passed, and a day of ticks joins the day offset.  (A
// negative elapsed count alone is no sign of midnight: the sysop's extra
// minute moves the start past the present early in a call.)
std::int64_t Elapsed() {
  Session& s = TheSession();
  const std::int32_t ticks = TimerTicks();
  if (ticks < s.last_ticks)
    s.day_offset = Clamp32(static_cast<std::int64_t>(s.day_offset) + kTicksPerDay);
  s.last_ticks = ticks;
  return static_cast<std::int64_t>(ticks) + s.day_offset - s.clock_start;
}

// (allowance - elapsed) x 10 / 182, to the nearest whole second.
std::int64_t SecondsLeft(std::int64_t elapsed) {
  const double left = static_cast<double>(TheSession().allowance - elapsed) * 10.0 / 182.0;
  return static_cast<std::int64_t>(std::llround(left));
}

// A number with one leading blank (or its "-"), as number text is written.
std::string NumberText(std::int64_t n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

void WriteTimeField(std::int64_t seconds_left) {
  std::string field = SessionOption(9) == 0
                          ? SessionText(25)
                          : NumberText(seconds_left / 60 + 1) + SessionText(37);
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
  if (SessionOption(17) != 0) {
    StatusWrite(SessionText(18), s.page_length + 1, 70, StatusColour());
    LocalShow();
  }
  RemoteBell();
  DoorWrite(SessionText(19));
  DoorHangUp();
  DoorExit();
}

}  // namespace

std::uint8_t StatusColour() { return static_cast<std::uint8_t>(SessionOption(8) & 0xFF); }

void SleepTicks(std::int32_t n) {
  if (n <= 0) return;
  // 65,536 / 1,193,180 seconds a tick, rounded up to whole milliseconds.
  const std::int64_t ms = (static_cast<std::int64_t>(n) * 65536000 + 1193179) / 1193180;
  TheClock().SleepMs(ms);
}

void SetDoorExitHook(DoorExitHook hook) { g_exit_hook = hook; }

void SessionClockStart() {
  Session& s = TheSession();
  s.clock_start = TimerTicks();
  s.last_ticks = s.clock_start;
  s.day_offset = 0;
  s.low_time_warned = false;
  // Minutes x 1,092 - 18, kept inside 32 bits for absurd minute counts.
  s.allowance = Clamp32(MessageNumber(SessionText(35)) * kTicksPerMinute - 18);
  s.inactivity_ref = SupervisorSecond();
  s.inactivity_warned = false;
}

void DoorSupervise(int full) {
  Session& s = TheSession();
  if (!s.started) return;
  if (full != 0 && SessionOption(17) != 0) {
    const std::uint8_t colour = StatusColour();
    LocalClearStatus(s.page_length + 1, colour);
    StatusWrite(SessionText(30), 25, 2, colour);
    StatusWrite(SessionText(s.local ? 36 : 32), 25, SessionOption(18), colour);
    if (s.page_length < 24) StatusWrite(SessionText(24), 24, 1, colour);
    LocalShow();
  }
  // A signal that ends the session is served by every tick, so that output
  // and waits alike end promptly.
  if (SessionEndSignal() != 0) SupervisorCarrierWatch(false);

  const std::int64_t left = SecondsLeft(Elapsed());
  if (SessionOption(17) != 0) WriteTimeField(left);
  if (left < -1) TimeLimitReached();
  const std::int16_t threshold = SessionOption(13);
  if (threshold > 0 && threshold > left && !s.low_time_warned) {
    s.low_time_warned = true;
    RemoteBell();
    DoorWrite(s.line_end + SessionText(29) + s.line_end);
  }
}

std::int32_t DoorTimeLeft() {
  DoorSupervise(0);
  const std::int64_t used = Elapsed() / kTicksPerMinute;
  return Clamp32(MessageNumber(SessionText(35)) - used);
}

std::int32_t SupervisorSecond() { return TimerTicks() / 18; }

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
    DoorPrintLine(SessionText(7));
  }
  if (idle > s.inactivity_limit) {
    DoorPrintLine(SessionText(8));
    SleepTicks(kInactivityHangUpTicks);
    DoorHangUp();
    DoorExit();
  }
}

void SupervisorCarrierWatch(bool carrier_lost) {
  if (!carrier_lost && SessionEndSignal() == 0) return;
  if (!TheSession().started) return;
  StatusMessage(SessionText(15), StatusColour());
  LocalShow();
  SleepTicks(SessionOption(4));
  DoorExit();
}

void SupervisorClockStop() {
  Session& s = TheSession();
  const std::int32_t minutes = DoorTimeLeft();
  s.recorded_minutes = static_cast<std::int16_t>(
      minutes > INT16_MAX ? INT16_MAX : (minutes < INT16_MIN ? INT16_MIN : minutes));
  DoorSetOption(9, 0);
}

void SupervisorClockResume() {
  Session& s = TheSession();
  s.allowance = Clamp32(Elapsed() + s.recorded_minutes * kTicksPerMinute - 18);
  DoorSetOption(9, 1);
  DoorSupervise(0);
}

void SupervisorMoveStart(std::int32_t ticks) {
  Session& s = TheSession();
  s.clock_start = Clamp32(static_cast<std::int64_t>(s.clock_start) + ticks);
}

void DoorHangUp() {
  Session& s = TheSession();
  if (!s.started) return;
  StatusMessage(SessionText(14), StatusColour());
  LocalShow();
  if (!s.local) {
    LinkSetDTR(0);
    SleepTicks(SessionOption(1));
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
    StatusMessage(SessionText(17), StatusColour());
  }
  LocalShow();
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
