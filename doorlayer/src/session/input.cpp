// Key input: the local keyboard before the link, the supervised key wait and
// the hot-key prompt.  The wait gives idle time back: between passes it
// sleeps in one poll(2) until a key arrives, a signal wakes it, the link hangs
// up or the next supervised event falls due (the time field's minute, the
// warnings, the limits, midnight).  Only a UART, whose carrier is a modem line
// that no descriptor reports, is also looked at every whole second.  In local
// mode the link is never asked for a character.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "clock.h"
#include "door.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session/session.h"

namespace {

// Descriptors found dead in this wait (hang-up, or readable with nothing to
// read): no longer watched, so that poll does not return at once for ever.
bool g_keyboard_quiet = false;
bool g_link_quiet = false;
int g_keyboard_empty_wakes = 0;    // wakes in a row with input but no key
constexpr int kEmptyWakesAtEnd = 32;  // far more unknown keys than a sysop types in a row

std::string KeyText(const LocalKey& key) {
  if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
  return std::string(1, '\0') + static_cast<char>(key.scan);
}

// How long the idle wait may sleep: until the next supervised event (only a
// key wait runs the watches; a chat's wait runs none of them, and waits for
// a key, a signal or a hang-up alone), or for a UART with the carrier watch
// on, the next whole second.
int IdleTimeout(bool supervised) {
  Session& s = TheSession();
  std::int64_t wait = supervised ? SupervisorMsUntilDue()
                                 : (SessionEndSignal() != 0 ? 0 : kNothingDue);
  if (!s.local && s.link_state == 0 && SessionOption(kOptionWatchCarrier) == 1)
    wait = std::min(wait, SupervisorMsUntilNextSecond());
  return static_cast<int>(std::min<std::int64_t>(wait, kNothingDue));
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

bool LocalKeyWaiting() {
  Session& s = TheSession();
  return s.keyboard != nullptr && s.keyboard->KeyWaiting();
}

std::string LocalKeyText() {
  Session& s = TheSession();
  if (!LocalKeyWaiting()) return "";
  return KeyText(s.keyboard->ReadKey());
}

void IdleWaitReset() {
  g_keyboard_quiet = false;
  g_link_quiet = false;
  g_keyboard_empty_wakes = 0;
}

void IdleWaitForInput(bool supervised) {
  Session& s = TheSession();
  if (SessionTakeResize() && s.display != nullptr) s.display->Redraw(LocalScreenView());
  RemoteFlush();  // what the caller is to read before the door sleeps
  const int timeout = IdleTimeout(supervised);
  PollSet set;
  set.keyboard_fd = s.keyboard != nullptr && !g_keyboard_quiet ? s.keyboard->PollFd() : -1;
  if (!s.local && !g_link_quiet) {
    set.link_fd = LinkPollFd();
    set.hang_up_fd = LinkHangUpFd();
  }
  if (set.keyboard_fd < 0 && set.link_fd < 0 && TheClock().IdleMs(timeout)) return;
  PollForInput(set, timeout);  // with no descriptor, on the signals' wake-up alone
  if (set.keyboard_fd >= 0) s.keyboard->Polled((set.keyboard & kPollReadable) != 0);
  // A hung-up input is readable: the read finds its end.
  if (set.link_fd >= 0) LinkPolled(set.link != 0, (set.hang_up & kPollHungUp) != 0);
  if (set.keyboard & kPollHungUp) g_keyboard_quiet = true;
  if ((set.keyboard & kPollReadable) && !LocalKeyWaiting()) {
    // Bytes that made no key (an unknown sequence) are gone after one wake;
    // end of input wakes poll again and again.
    if (++g_keyboard_empty_wakes >= kEmptyWakesAtEnd) g_keyboard_quiet = true;
  } else if (set.keyboard != 0) {
    g_keyboard_empty_wakes = 0;
  }
  // Readable with no key need not be dead: a telnet caller's negotiation is
  // read and answered, and the caller goes on.  Readable at the input's end is.
  if ((set.link & kPollHungUp) || (set.hang_up & kPollHungUp) ||
      ((set.link & kPollReadable) && !LinkAvailable() && LinkCarrierLost()))
    g_link_quiet = true;
}

namespace {

// DoorKeyWaiting without a fresh look at the link: inside a wait, the wait's
// poll is the look.
bool KeyWaitingNow() {
  SysopKeyPoll();
  Session& s = TheSession();
  return LocalKeyWaiting() || (!s.local && LinkAvailable());
}

}  // namespace

bool DoorKeyWaiting() {
  LinkLookAgain();
  return KeyWaitingNow();
}

std::string DoorInkey() {
  DoorSupervise(0);
  Session& s = TheSession();
  if (LocalKeyWaiting()) return LocalKeyText();
  LinkLookAgain();
  if (!s.local) {
    const int c = LinkReceive();
    if (c >= 0) return std::string(1, static_cast<char>(c));
  }
  return "";
}

void DoorWaitKey() {
  Session& s = TheSession();
  SupervisorRestartInactivity();
  IdleWaitReset();
  for (;;) {
    if (KeyWaitingNow()) return;
    IdleWaitForInput(true);  // the time slice given back, whatever option 20 says
    SysopKeyPoll();
    const std::int32_t now = SupervisorSecond();
    DoorSupervise(0);
    SupervisorInactivity(s.inactivity_ref, now);
  }
}

std::string DoorGetKey() {
  DoorSupervise(0);
  for (;;) {
    DoorWaitKey();
    std::string key = DoorInkey();
    if (!key.empty()) return key;
  }
}

void DoorPrompt(const std::string& prompt, std::string& keys, std::string& answer, int mode) {
  for (char& c : keys) c = Upper(c);
  if (mode == 0) DoorSupervise(0);
  for (std::size_t i = 0; i < prompt.size(); i += 12) DoorPrint(prompt.substr(i, 12));
  if (mode != 0) {
    answer = keys;
    return;
  }
  if (keys.empty()) {
    answer.clear();
    return;
  }
  for (;;) {
    DoorWaitKey();
    const std::string key = DoorGetKey();
    if (key.size() != 1) continue;  // an extended local key is dropped
    const auto at = keys.find(Upper(key[0]));
    if (at == std::string::npos) continue;
    keys = std::string(1, keys[at]);
    answer = keys;
    return;
  }
}

void DoorFlushInput() {
  if (!TheSession().local) LinkFlushInput();
  while (LocalKeyWaiting()) LocalKeyText();
}
