// The sysop's Alt-keys at the local keyboard: the poll run by every input
// wait and chat pass (carrier check, at most one Alt-key, carrier watch) and
// the shell of Alt-J.  Keys typed without Alt stay in the keyboard buffer as
// input for the program.  Scan codes are the PC keyboard's: R 19, X 45, H 35,
// J 36, C 46, and the top row's minus 130 and equals 131 as Alt reports them.
#include <cstdint>
#include <string>

#include "door.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session/session.h"

namespace {

constexpr std::uint8_t kAltR = 19;
constexpr std::uint8_t kAltX = 45;
constexpr std::uint8_t kAltH = 35;
constexpr std::uint8_t kAltJ = 36;
constexpr std::uint8_t kAltC = 46;
constexpr std::uint8_t kAltMinus = 130;
constexpr std::uint8_t kAltEquals = 131;
constexpr std::int32_t kTimeKeyTicks = 1080;
constexpr const char* kNoShellAttached = "No shell while attached to a FOSSIL node";

// A time key acts only while option 14 allows it and the clock runs.
bool TimeKeysAct() { return SessionOption(kOptionTimeKeys) == 1 && SessionOption(kOptionClockRunning) != 0; }

void SysopKey(std::uint8_t scan) {
  switch (scan) {
    case kAltR:
    case kAltX:
      if (SessionOption(kOptionExitKeys) == 1) DoorExit();
      break;
    case kAltH:
      DoorHangUp();
      DoorExit();
    case kAltJ:
      // In FOSSIL mode standard I/O is the caller's: the sysop's keys come
      // from an attached terminal, and a shell would be the caller's.
      if (TheSession().link_state == 1) {
        StatusMessage(kNoShellAttached, StatusColour());
        LocalShow();
      } else {
        SysopShell();
      }
      break;
    case kAltMinus:
      if (TimeKeysAct()) {
        SupervisorRestartInactivity();
        SupervisorMoveStart(-kTimeKeyTicks);
      }
      break;
    case kAltEquals:
      if (TimeKeysAct()) {
        SupervisorRestartInactivity();
        SupervisorMoveStart(kTimeKeyTicks);
      }
      break;
    case kAltC:
      SupervisorRestartInactivity();
      if (SessionOption(kOptionChatRunning) == 0) SysopChat();
      break;
    default:
      break;  // any other Alt-key is dropped
  }
}

}  // namespace

void SysopKeyPoll() {
  Session& s = TheSession();
  if (!s.started) return;
  const bool carrier_lost = SessionOption(kOptionWatchCarrier) == 1 && !s.local && LinkCarrierLost();
  LocalKey key;
  if (s.keyboard != nullptr && s.keyboard->PeekKey(key) && key.alt) {
    s.keyboard->ReadKey();
    SysopKey(key.scan);
  }
  SupervisorCarrierWatch(carrier_lost);
}

void SysopShell() {
  Session& s = TheSession();
  DoorPrintLine(s.line_end + SessionText(kMessageShellCaller));
  LocalClearConsole();
  LocalWrite(s.line_end + SessionText(kMessageShellLocal));
  LocalSetCursor(SessionOption(kOptionShellCursorRow), 1);
  LocalShow();

  // The terminal is handed over; the link stays open, and what the caller
  // types meanwhile waits in its buffer.
  RemoteFlush();
  Display* display = s.display;
  if (display != nullptr) display->Close();
  std::string error;
  SessionSignalsHoldForShell(true);
  const bool ran =
      RunInteractiveShell(display != nullptr ? 0 : -1, s.line_end + SessionText(kMessageShellLocal), error);
  SessionSignalsHoldForShell(false);
  if (display != nullptr && !display->Open()) {
    s.display = nullptr;  // the terminal is gone: the screen stays in memory
    s.keyboard = nullptr;
  }
  if (!ran) LocalWrite("Cannot start the shell: " + error + s.line_end);
  LocalShow();

  DoorSupervise(1);
  LocalSetCursor(1, 1);
  LocalShow();
  DoorPrintLine(s.line_end + SessionText(kMessageShellReturn) + s.line_end);
  // The count restarts, so a shell longer than the limit does not throw the
  // caller off at the next wait.
  SupervisorRestartInactivity();
}
