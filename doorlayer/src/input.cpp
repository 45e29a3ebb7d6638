// Key input: the local keyboard before the link, the key wait and the
// hot-key prompt.  Provisional: a plain wait without the watches, to be
// replaced by the supervised wait.
#include <poll.h>

#include <cctype>

#include "door.h"
#include "link.h"
#include "platform.h"
#include "session.h"

namespace {

std::string KeyText(const LocalKey& key) {
  if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
  return std::string(1, '\0') + static_cast<char>(key.scan);
}

bool LocalKeyWaiting() {
  Session& s = TheSession();
  return s.keyboard != nullptr && s.keyboard->KeyWaiting();
}

}  // namespace

bool DoorKeyWaiting() {
  SysopKeyPoll();
  Session& s = TheSession();
  return LocalKeyWaiting() || (!s.local && LinkAvailable());
}

std::string DoorInkey() {
  DoorSupervise(0);
  Session& s = TheSession();
  if (LocalKeyWaiting()) return KeyText(s.keyboard->ReadKey());
  if (!s.local) {
    const int c = LinkReceive();
    if (c >= 0) return std::string(1, static_cast<char>(c));
  }
  return "";
}

void DoorWaitKey() {
  Session& s = TheSession();
  while (!DoorKeyWaiting()) {
    if (!s.local && LinkCarrierLost()) DoorExit();
    pollfd fds[2];
    nfds_t n = 0;
    if (s.keyboard != nullptr && s.keyboard->PollFd() >= 0) fds[n++] = {s.keyboard->PollFd(), POLLIN, 0};
    if (!s.local && LinkPollFd() >= 0) fds[n++] = {LinkPollFd(), POLLIN, 0};
    poll(fds, n, 1000);
    DoorSupervise(0);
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
  for (char& c : keys) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DoorSupervise(0);
  for (std::size_t i = 0; i < prompt.size(); i += 12) DoorPrint(prompt.substr(i, 12));
  if (mode != 0 || keys.empty()) {
    answer = keys;
    return;
  }
  for (;;) {
    std::string key = DoorGetKey();
    if (key.size() != 1) continue;
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    const auto at = keys.find(k);
    if (at != std::string::npos) {
      keys = std::string(1, keys[at]);
      answer = keys;
      return;
    }
  }
}

void DoorFlushInput() {
  LinkFlushInput();
  Session& s = TheSession();
  while (LocalKeyWaiting()) s.keyboard->ReadKey();
}

std::int32_t DoorTimeLeft() {
  DoorSupervise(0);
  Session& s = TheSession();
  const std::int64_t elapsed = static_cast<std::int64_t>(TimerTicks()) + s.day_offset - s.clock_start;
  return static_cast<std::int32_t>(MessageNumber(SessionText(35)) - elapsed / 1092);
}

void DoorHangUp() {}

void SysopChat() {}
