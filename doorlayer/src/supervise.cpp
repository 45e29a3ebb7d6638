// Session supervision: the session clock in PC timer ticks (18.2 a second,
// 1,092 a minute), the status rows below the local text window and the way
// out of a session.  The supervision tick itself (time field, time limit,
// low-time warning) is still to come and does nothing yet.
#include <cstdint>
#include <cstdlib>

#include "clock.h"
#include "door.h"
#include "link.h"
#include "local_console.h"
#include "platform.h"
#include "session.h"

namespace {

constexpr std::int64_t kTicksPerMinute = 1092;

std::uint8_t StatusColour() { return static_cast<std::uint8_t>(SessionOption(8) & 0xFF); }

}  // namespace

void SessionClockStart() {
  Session& s = TheSession();
  s.clock_start = TimerTicks();
  s.day_offset = 0;
  s.low_time_warned = false;
  // Minutes x 1,092 - 18, kept inside 32 bits for absurd minute counts.
  std::int64_t allowance = MessageNumber(SessionText(35)) * kTicksPerMinute - 18;
  if (allowance > INT32_MAX) allowance = INT32_MAX;
  if (allowance < INT32_MIN) allowance = INT32_MIN;
  s.allowance = static_cast<std::int32_t>(allowance);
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
}

void DoorExit() {
  DoorClose();
  std::exit(0);
}
