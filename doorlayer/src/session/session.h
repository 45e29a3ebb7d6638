// The door layer's session state, shared by its units (set-up, output,
// supervision, sysop keys), and the layer-internal operations they call on
// each other.  The record itself lives in session.cpp; nothing here is seen by
// programs, which include door.h only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "door.h"

struct Display;
struct Keyboard;

struct Session {
  bool started = false;        // DoorInit ran and DoorClose has not
  DoorMessages messages;       // the layer's copy of messages 1-37 (index n - 1)
  DoorOptions options{};       // the layer's copy of options 1-20 (index n - 1)

  int page_length = 25;        // rows of the local text window, 1-25; status rows below
  int inactivity_limit = 0;    // seconds, option 3
  std::int32_t port = 0;       // message 33 read as a number; 0 = local mode
  std::int32_t emulation = 0;  // message 34: 0 plain text, 1 ANSI, 2+ AVATAR
  bool local_avatar = false;   // option 19: the local screen interprets AVATAR codes
  bool local = true;           // port 0
  int link_state = -1;         // -1 no link, 0 UART, 1 FOSSIL
  int flow = 0;                // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
  bool fossil = false;         // the FOSSIL driver was chosen
  int status = 0;              // status word of the open
  bool monochrome = false;     // the sysop's display shows no colours
  bool shared_screen = false;  // a multitasker's screen buffer is used (never here)

  // Fixed texts.
  std::string bell = "\a";
  std::string line_end = "\r\n";
  std::string form_feed = "\f";
  std::string backspace = "\b";
  std::string erase = "\b \b";
  // ANSI sequences: foreground and background of PC colours 0-7, reset, bright.
  std::array<std::string, 8> ansi_foreground;
  std::array<std::string, 8> ansi_background;
  std::string ansi_reset;
  std::string ansi_bright;

  // Session clock, in PC timer ticks (18.2 a second).  The session's tick
  // count starts as the wall clock's ticks since midnight and runs on with the
  // monotonic clock, never falling and never jumping.
  std::int32_t clock_start = 0;      // tick count at the clock start
  std::int32_t allowance = 0;        // minutes x 1092 - 18
  std::int32_t day_offset = 0;       // 1,573,032 added at each change of the date
  std::int64_t clock_wall_ms = 0;    // wall clock's milliseconds since midnight at the start
  std::int64_t clock_monotonic_ms = 0;  // monotonic clock at the start
  std::int64_t clock_date = 0;       // latest date seen (days since 1970), for midnight
  bool low_time_warned = false;      // the low-time warning was given
  std::int16_t recorded_minutes = 0; // minutes left when a chat stopped the clock

  // Inactivity watch, in whole seconds (timer ticks \ 18).
  std::int32_t inactivity_ref = 0;   // second at which the current wait began (or was restarted)
  bool inactivity_warned = false;    // the current wait has given its warning

  Display* display = nullptr;    // the open terminal display; null = screen in memory only
  Keyboard* keyboard = nullptr;  // the sysop's keyboard; null = none (FOSSIL mode, no terminal)
};

// The one session record.
Session& TheSession();
// Gives the sysop's terminal back and forgets the display and the keyboard.
void SessionCloseDisplay();
// Message n (1-37) and option n (1-20) of the layer's copy; n outside is error 5.
const std::string& SessionText(int n);
std::int16_t SessionOption(int n);
// The number in a message: leading blanks skipped, an optional "-", then the
// decimal digits up to the first non-digit; no digits gives 0.  Saturates at
// the 32-bit limits.
std::int32_t MessageNumber(const std::string& text);

// output.cpp: the text through the local screen emulator only, then the display
// shows the grid with the cursor where the emulator has it.
void LocalWrite(const std::string& text);
// The display (if any) shows the local screen as it is now.
void LocalShow();
// Sends the output gathered for the caller (see LinkGathers); run before the
// door waits or sleeps, drops DTR or closes the link.  Inside a write the
// caller does not take it leaves the gathered bytes to come after that write.
void RemoteFlush();

// supervise.cpp: clock start (called by DoorInit), the supervision tick (0) and
// the full status redraw (1).
void SessionClockStart();
void DoorSupervise(int full);
// Whole seconds of the tick count now (ticks \ 18).
std::int32_t SupervisorSecond();
// The session's tick count now (see Session): ticks since the midnight before
// the clock start, carried on by the monotonic clock.
std::int64_t SupervisorTicks();
// Milliseconds from now until the next supervised event falls due: the time
// field's minute changing, the low-time warning, the time limit, midnight,
// the inactivity warning and end; 0 when a signal asks the session to end.  A
// key wait that sleeps this long and then runs the tick and the inactivity
// watch shows each at the moment a tick every whole second would.
constexpr std::int64_t kNothingDue = 86400000;
std::int64_t SupervisorMsUntilDue();
// Milliseconds until the session's next whole second (ticks \ 18).
std::int64_t SupervisorMsUntilNextSecond();
// The inactivity watch with r the second the wait began and n the second now;
// warns once per wait, ends the session past the limit.
void SupervisorInactivity(std::int32_t r, std::int32_t n);
// Restarts the inactivity count: the reference becomes this second, a new warning may come.
void SupervisorRestartInactivity();
// The carrier watch: ends the session when carrier_lost is true or a signal
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT) asked the session to end.
void SupervisorCarrierWatch(bool carrier_lost);
// Clock stop and resume around a chat.
void SupervisorClockStop();
void SupervisorClockResume();
// Moves the session start by ticks (a sysop time key: -1,080 one minute less... +).
void SupervisorMoveStart(std::int32_t ticks);
// Waits n timer ticks on the clock (nothing for n <= 0).
void SleepTicks(std::int32_t n);
// The status colour, option 8.
std::uint8_t StatusColour();

// What DoorExit does after DoorClose; null ends the program with exit code 0.
// Tests install a hook that throws, so that a way out can be watched.  The
// hook must not return.
using DoorExitHook = void (*)();
void SetDoorExitHook(DoorExitHook hook);

// input.cpp: sends what output is gathered, then blocks until the keyboard or
// the link has input, the link hangs up, a signal arrives or, supervised (a
// key wait, which runs the tick and the inactivity watch after it), the next
// supervised event (SupervisorMsUntilDue) falls due, whichever is first.
// Without any descriptor to watch (fake devices) it idles on the clock.
void IdleWaitForInput(bool supervised);
// Forgets what the idle wait learnt about dead descriptors (a new wait).
void IdleWaitReset();
// The next local key as the layer's key text: one character, or character 0
// and the scan code for an extended key; "" when none waits.
std::string LocalKeyText();
bool LocalKeyWaiting();

// sysop.cpp: the shell of Alt-J (also reached by tests).
void SysopShell();

