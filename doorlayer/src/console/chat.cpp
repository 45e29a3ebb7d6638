// The sysop's chat with the caller: both type, every character is echoed to
// both screens, lines wrap at 80 columns by moving the word being typed to a
// new line, and the sysop's ESC ends it.  The session clock is stopped for the
// time field while the chat lasts (the minutes still count as used).  A pass
// with no key sleeps in poll(2) until one comes, a signal, or the next second.
#include <cstdint>
#include <string>

#include "door.h"
#include "link/link.h"
#include "terminal/screen.h"
#include "platform.h"
#include "session/session.h"

namespace {

enum class Speaker { kNone, kSysop, kCaller };

constexpr char kEsc = 27;
constexpr char kBackspace = 8;
constexpr char kDelete = 127;  // what most terminals send for Backspace
constexpr std::size_t kLineWidth = 80;

// The local key when Alt is not held; "" otherwise.
std::string SysopChatKey() {
  Session& s = TheSession();
  LocalKey key;
  if (s.keyboard == nullptr || !s.keyboard->PeekKey(key) || key.alt) return "";
  return LocalKeyText();
}

// One typed character into the line; true when the chat ends.
bool ChatCharacter(std::string& line, char key, Speaker speaker) {
  if (key == '\r') {
    line.clear();
    DoorNewLine(1);
  } else if (key == kBackspace || key == kDelete) {
    if (!line.empty()) {
      line.pop_back();
      DoorBackspace(1);
    }
  } else if (key == kEsc) {
    return speaker == Speaker::kSysop;  // the caller's ESC is dropped
  } else {
    line += key;
    if (line.size() < kLineWidth) {
      DoorPrint(std::string(1, key));
    } else {
      const auto blank = line.rfind(' ');
      if (blank != std::string::npos) {
        const int p = static_cast<int>(blank) + 1;  // 1-based position of the blank
        DoorBackspace(79 - p);
        DoorNewLine(1);
        line = line.substr(blank + 1);
        DoorPrint(line);
      } else {
        line.clear();
        DoorPrint(std::string(1, key));
      }
    }
  }
  return false;
}

}  // namespace

void SysopChat() {
  Session& s = TheSession();
  SupervisorClockStop();
  DoorSetOption(kOptionChatRunning, 1);
  DoorPrintLine(SessionText(kMessageChatOpening));
  LocalWrite(SessionText(kMessageChatHint));
  DoorPrintLine(SessionText(kMessageChatGreeting));
  DoorFlushInput();
  Speaker last = Speaker::kNone;
  std::string line;
  IdleWaitReset();
  for (;;) {
    SysopKeyPoll();
    std::string remote;
    if (!s.local && LinkAvailable()) {
      const int c = LinkReceive();
      if (c >= 0) remote = std::string(1, static_cast<char>(c));
    }
    const std::string local = SysopChatKey();
    std::string key;
    Speaker speaker = Speaker::kNone;
    if (!local.empty()) {
      if (last != Speaker::kSysop) DoorPrint(SessionText(kMessageSysopTyping));
      last = speaker = Speaker::kSysop;
      key = local;
    } else if (!remote.empty()) {
      if (last != Speaker::kCaller) DoorPrint(SessionText(kMessageCallerTyping));
      last = speaker = Speaker::kCaller;
      key = remote;
    } else {
      IdleWaitForInput(false);  // the chat runs no supervision tick between keys
      continue;
    }
    if (key.size() != 1) continue;  // an arrow or function key
    if (ChatCharacter(line, key[0], speaker)) break;
  }
  DoorPrintLine(SessionText(kMessageChatClosing));
  DoorSetOption(kOptionChatRunning, 0);
  SupervisorClockResume();
  SupervisorRestartInactivity();
}
