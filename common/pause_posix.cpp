// The pause's default key source for the console programs: when standard
// input is a terminal, a key pressed there ends the pause (the terminal is in
// non-canonical, no-echo mode only while the pause waits, and the key is
// consumed); otherwise the pause is a plain sleep of the clock.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "clock.h"
#include "pause.h"

namespace {

KeyWait* g_keys = nullptr;
void (*g_flush)() = nullptr;

bool TerminalWaitKey(std::int64_t ms) {
  termios saved;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) {
    TheClock().SleepMs(ms);
    return false;
  }
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  pollfd in{STDIN_FILENO, POLLIN, 0};
  bool pressed = poll(&in, 1, static_cast<int>(ms)) > 0 && (in.revents & POLLIN);
  if (pressed) {
    char bytes[32];
    while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return pressed;
}

}  // namespace

void SetPauseKeys(KeyWait* keys) { g_keys = keys; }

void SetPauseFlush(void (*flush)()) { g_flush = flush; }

void Pause(int seconds) {
  if (g_flush != nullptr) g_flush();
  if (seconds <= 0) return;
  std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  if (g_keys != nullptr) {
    g_keys->WaitKey(ms);
  } else {
    TerminalWaitKey(ms);
  }
}
