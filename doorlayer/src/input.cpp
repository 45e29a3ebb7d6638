// Key input: the local keyboard before the link, the supervised key wait and
// the hot-key prompt.  The wait gives idle time back: between passes it
// sleeps in poll(2) until a key arrives, a signal wakes it or the next whole
// second (timer ticks \ 18) is due for the watches.  In local mode the link is
// never asked for a character.
#include <cctype>
#include <cstdint>
#include <string>

#include "clock.h"
#include "door.h"
#include "link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session.h"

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

// Milliseconds until the tick count reaches the next multiple of 18.
int MsToNextSecond() {
  constexpr std::int64_t kDayMs = 86400000;
  std::int64_t ms = TheClock().NowMs() % kDayMs;
  if (ms < 0) ms += kDayMs;
  const std::int64_t next_tick = (TicksForMs(ms) / 18 + 1) * 18;
  const std::int64_t due = (next_tick * 65536000 + 1193179) / 1193180;
  std::int64_t wait = due - ms;
  if (wait < 1) wait = 1;
  if (wait > 1000) wait = 1000;
  return static_cast<int>(wait);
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

void IdleWaitForInput() {
  Session& s = TheSession();
  if (SessionTakeResize() && s.display != nullptr) s.display->Redraw(LocalScreenView());
  const int timeout = MsToNextSecond();
  const int keyboard_fd =
      s.keyboard != nullptr && !g_keyboard_quiet ? s.keyboard->PollFd() : -1;
  const int link_fd = !s.local && !g_link_quiet ? LinkPollFd() : -1;
  if (keyboard_fd < 0 && link_fd < 0) {
    TheClock().SleepMs(timeout);
    return;
  }
  int keyboard_revents = 0;
  int link_revents = 0;
  PollForInput(keyboard_fd, link_fd, timeout, keyboard_revents, link_revents);
  if (keyboard_revents & kPollHungUp) g_keyboard_quiet = true;
  if ((keyboard_revents & kPollReadable) && !LocalKeyWaiting()) {
    // Bytes that made no key (an unknown sequence) are gone after one wake;
    // end of input wakes poll again and again.
    if (++g_keyboard_empty_wakes >= kEmptyWakesAtEnd) g_keyboard_quiet = true;
  } else if (keyboard_revents != 0) {
    g_keyboard_empty_wakes = 0;
  }
  if ((link_revents & kPollHungUp) || ((link_revents & kPollReadable) && !LinkAvailable()))
    g_link_quiet = true;
}

bool DoorKeyWaiting() {
  SysopKeyPoll();
  Session& s = TheSession();
  return LocalKeyWaiting() || (!s.local && LinkAvailable());
}

std::string DoorInkey() {
  DoorSupervise(0);
  Session& s = TheSession();
  if (LocalKeyWaiting()) return LocalKeyText();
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
    if (DoorKeyWaiting()) return;
    IdleWaitForInput();  // the time slice given back, whatever option 20 says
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
