// The pause's default key source for the console programs: when standard
// input is a terminal this process has in the foreground, a key pressed there
// ends the pause (the terminal is in non-canonical, no-echo mode only while
// the pause waits, and the key is consumed); otherwise the pause is a plain
// sleep of the clock.  A background job (started with "&", or under
// timeout(1), which runs its command in a process group of its own) leaves
// the terminal alone: setting it would stop the program on SIGTTOU, a stopped
// drawing keeping its lock.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "clock.h"
#include "pause.h"

namespace {

KeyWait* g_keys = nullptr;
void (*g_flush)() = nullptr;

// True when standard input is a terminal whose foreground process group is
// this process's own.
bool OwnsTerminal() {
  if (!isatty(STDIN_FILENO)) return false;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground == getpgrp();
}

// Sets the terminal with SIGTTOU held back, so that a job moved to the
// background during the pause (Ctrl-Z, bg) still puts the settings back
// instead of stopping with the terminal in no-echo mode.
void SetTerminal(const termios& settings) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool TerminalWaitKey(std::int64_t ms) {
  termios saved;
  if (!OwnsTerminal() || tcgetattr(STDIN_FILENO, &saved) != 0) {
    TheClock().SleepMs(ms);
    return false;
  }
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  SetTerminal(raw);
  pollfd in{STDIN_FILENO, POLLIN, 0};
  bool pressed = poll(&in, 1, static_cast<int>(ms)) > 0 && (in.revents & POLLIN);
  // A key is consumed only while the terminal is still this process's: a
  // read from the background would stop it on SIGTTIN.
  if (pressed && OwnsTerminal()) {
    char bytes[32];
    while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
  }
  SetTerminal(saved);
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
