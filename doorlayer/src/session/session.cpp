// Door session set-up: DoorInit in its fixed order of fourteen steps, the
// layer's copies of the message and option tables, the session record the
// other units share, and the choice of devices.  The FOSSIL presence query of
// interrupt 14h (AX = 0400h) becomes "the host's stream on standard input and
// output is there"; no DOS multitasker is ever found, so the shared screen
// buffer is never used.
#include <climits>
#include <cstdint>
#include <memory>

#include "console/attach.h"
#include "door.h"
#include "error.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "pc_colours.h"
#include "platform.h"
#include "session/session.h"
#include "links/telnet.h"

namespace {

Session g_session;

bool g_devices_installed = false;
PlatformDevices g_devices;  // the installed devices when g_devices_installed

// The POSIX devices' attach console, made at the first use.
AttachConsole& PosixAttachConsole() {
  static std::unique_ptr<AttachConsole> attach = MakeAttachConsole();
  return *attach;
}

PlatformDevices PosixDevices() {
  static std::unique_ptr<Link> fossil = MakeFossilLink(0, 1);
  AttachConsole* attach = &PosixAttachConsole();
  static std::unique_ptr<Link> uart = MakeSerialLink();
  static bool terminal = StdioIsTerminal();
  static std::unique_ptr<Display> display = terminal ? MakeTerminalDisplay(0, 1) : nullptr;
  static std::unique_ptr<Keyboard> keyboard = terminal ? MakeTerminalKeyboard(0) : nullptr;
  PlatformDevices devices;
  devices.fossil = fossil.get();
  devices.uart = uart.get();
  devices.terminal = display.get();
  devices.keyboard = keyboard.get();
  devices.attach_display = attach;
  devices.attach_keyboard = attach;
  return devices;
}

void CheckNumber(int n, int count, const char* where) {
  if (n < 1 || n > count) Fail(kIllegalFunctionCall, where);
}

void BuildAnsiSequences(Session& s) {
  const std::string esc = "\x1b";
  for (int c = 0; c < 8; ++c) {
    s.ansi_foreground[c] = esc + "[3" + AnsiDigitOfPc(c) + "m";
    s.ansi_background[c] = esc + "[4" + AnsiDigitOfPc(c) + "m";
  }
  s.ansi_reset = esc + "[0m";
  s.ansi_bright = esc + "[1m";
}

// The link state a session will have: -1 local, 1 FOSSIL when asked for and
// present, otherwise 0 (the UART).  Asking for presence changes nothing.
int ExpectedLinkState(std::int32_t port, int link_mode, const PlatformDevices& devices) {
  if (port == 0) return -1;
  if (link_mode == 0 && devices.fossil != nullptr && devices.fossil->Present()) return 1;
  return 0;
}

}  // namespace

Session& TheSession() { return g_session; }

void SessionCloseDisplay() {
  Session& s = g_session;
  if (s.display != nullptr) s.display->Close();
  s.display = nullptr;
  s.keyboard = nullptr;
}

const std::string& SessionText(int n) {
  CheckNumber(n, 37, "message number");
  return g_session.messages[n - 1];
}

std::int16_t SessionOption(int n) {
  CheckNumber(n, 20, "option number");
  return g_session.options[n - 1];
}

std::int32_t MessageNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) value = static_cast<std::int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<std::int32_t>(value);
}

PlatformDevices CurrentPlatformDevices() {
  return g_devices_installed ? g_devices : PosixDevices();
}

void SetPlatformDevices(const PlatformDevices* devices) {
  g_devices_installed = devices != nullptr;
  g_devices = devices != nullptr ? *devices : PlatformDevices{};
}

bool UseTerminalDisplay(int link_state, bool terminal_present) {
  return terminal_present && link_state != 1;
}

int DetectMultitasker() { return 0; }

void DoorSetText(int n, const std::string& text) {
  CheckNumber(n, 37, "DoorSetText");
  g_session.messages[n - 1] = text;
}

void DoorSetOption(int n, std::int16_t value) {
  CheckNumber(n, 20, "DoorSetOption");
  g_session.options[n - 1] = value;
}

void DoorCheckDevices(const DoorMessages& messages, int link_mode) {
  const std::int32_t port = MessageNumber(messages[kMessagePort - 1]);
  std::string problem;
  switch (ExpectedLinkState(port, link_mode, CurrentPlatformDevices())) {
    case -1:
      problem = TerminalProblem(0, 1);
      if (!problem.empty()) problem = "local mode: " + problem;
      break;
    case 0:
      problem = SerialDeviceProblem(port);
      if (!problem.empty()) problem = "UART mode: " + problem;
      break;
    default:
      break;  // FOSSIL mode: the host's stream, which the presence query found
  }
  if (!problem.empty()) Fail(kDeviceUnavailable, problem);
}

void DoorInit(const DoorMessages& messages, const DoorOptions& options, int& link_mode,
              int flow, int& status, const std::string& node) {
  Session& s = g_session;
  PlatformDevices devices = CurrentPlatformDevices();
  // The screen is offered under the door's node when it names one, else
  // under the process id.
  const std::string attach_node = AttachNodeName(node);
  if (!g_devices_installed && !attach_node.empty()) PosixAttachConsole().SetNode(attach_node);

  // The session's signals are caught first, so that the terminal display and
  // the link leave them to the session.
  SessionSignalsBegin();
  SetLinkGiveUp(SessionEndSignal);  // a signal that ends the session drops a waiting send

  // 1. The whole console blank, cursor top left.
  LocalClearConsole();

  // 2. The layer's own copies.
  s.messages = messages;
  s.options = options;

  // 3. Page length; a full-screen window leaves no room for status rows.  A
  // value below 1 would give an empty window, which the emulator refuses.
  s.page_length = s.options[kOptionWindowRows - 1];
  if (s.page_length > 24) {
    s.page_length = 25;
    s.options[kOptionStatusRows - 1] = 0;
  }
  if (s.page_length < 1) s.page_length = 1;

  // 4. ANSI sequences.
  BuildAnsiSequences(s);

  // 5. The local screen's display: the terminal unless the caller owns
  // standard output (FOSSIL mode); a terminal without colours is monochrome.
  DetectMultitasker();
  s.shared_screen = false;
  int expected_state = ExpectedLinkState(MessageNumber(s.messages[kMessagePort - 1]), link_mode, devices);
  Display* chosen = UseTerminalDisplay(expected_state, devices.terminal != nullptr)
                        ? devices.terminal
                        : nullptr;
  Keyboard* keys = devices.keyboard;
  if (expected_state == 1 && devices.attach_display != nullptr) {
    chosen = devices.attach_display;  // the sysop may attach to the headless screen
    keys = devices.attach_keyboard;
  }
  if (s.display != nullptr && s.display != chosen) SessionCloseDisplay();
  if (chosen != nullptr && s.display == nullptr) {
    if (chosen->OpenSoon()) {
      s.display = chosen;
      s.keyboard = keys;
    }
  }
  s.monochrome = s.display != nullptr && s.display->Monochrome();

  // 6. The emulator: attribute 7, window 1-80 by 1 to the page length.
  LocalScreenStart(s.page_length);

  // 7. Fixed texts, inactivity limit, port, emulation, local AVATAR flag.
  s.bell = "\a";
  s.line_end = "\r\n";
  s.form_feed = "\f";
  s.backspace = "\b";
  s.erase = "\b \b";
  s.inactivity_limit = s.options[kOptionInactivitySeconds - 1];
  s.port = MessageNumber(s.messages[kMessagePort - 1]);
  s.emulation = MessageNumber(s.messages[kMessageEmulation - 1]);
  s.local_avatar = s.options[kOptionLocalAvatar - 1] != 0;
  LocalSetFlags(s.local_avatar, s.monochrome);
  s.low_time_warned = false;

  // 8. Local mode.
  s.local = s.port == 0;
  if (s.local) link_mode = -1;

  // 9. The FOSSIL presence query; without a driver the UART is used.
  if (link_mode == 0 && !s.local) {
    bool present = devices.fossil != nullptr && devices.fossil->Present();
    LocalClearConsole();
    if (!present) link_mode = 1;
  }

  // 10. The link, carrier loss reported only.
  s.fossil = link_mode == 0;
  s.flow = flow;
  LinkOpen(s.local ? 0 : s.port, status, 8, 'N', 1, 0, flow, s.fossil);
  LinkSetCarrierMode(1);
  s.status = status;
  if (s.local) {
    s.link_state = -1;
  } else if (s.fossil) {
    s.link_state = 1;
    s.messages[kMessageConnection - 1] += " (Fossil)";
  } else {
    s.link_state = 0;
  }
  s.started = true;

  // 11-14. Session clock, status rows, one sysop-key poll, a clear screen.
  SessionClockStart();
  DoorSupervise(1);
  SysopKeyPoll();
  DoorCls();
}

void DoorReset() {
  Session& s = g_session;
  LinkClose();
  LinkReset();
  SessionCloseDisplay();
  SessionSignalsEnd();
  SetDoorExitHook(nullptr);
  s = Session{};
  SetPlatformDevices(nullptr);
  LocalScreenStart(25);
  LocalSetFlags(false, false);
  LocalClearConsole();
}
