// The session's signals on POSIX.  A BBS ends a node with SIGTERM, a hung-up
// terminal sends SIGHUP, and someone may send SIGINT or SIGQUIT by kill (at
// the sysop's keyboard Ctrl-C and Ctrl-\ are keys, not signals): each only
// records that the session is to end, and the door layer ends it on its next
// tick, through DoorExit, with the caller's line and the terminal put back.
// SIGWINCH records a resize.  Every handler also writes a byte to a
// self-pipe, so a poll(2) that waits for a key wakes at once.  A crash signal
// puts the registered line and terminal modes back before the program dies.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "terminal/crash_restore.h"

namespace {

// All but SIGWINCH end the session.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCrashCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_old_crash[kCrashCount];
bool g_crash_installed[kCrashCount];

volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_held_for_shell = 0;
int g_wake[2] = {-1, -1};
bool g_active = false;
struct sigaction g_old[kCount];
bool g_installed[kCount];

void Wake() {
  if (g_wake[1] < 0) return;
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(g_wake[1], &byte, 1);  // a full pipe is awake already
  (void)ignored;
  errno = saved;
}

extern "C" void OnSessionSignal(int sig) {
  if (sig == SIGWINCH) {
    g_resized = 1;
  } else if (g_held_for_shell && (sig == SIGINT || sig == SIGQUIT)) {
    return;  // the shell's Ctrl-C, not the door's end
  } else if (g_end_signal == 0) {
    g_end_signal = sig;
  }
  Wake();
}

extern "C" void OnCrashSignal(int sig) {
  CrashRestoreAll();
  signal(sig, SIG_DFL);  // dies of it on return (or at once for a raised signal)
  raise(sig);
}

bool MakeWakePipe() {
  if (g_wake[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_wake[0] = fds[0];
  g_wake[1] = fds[1];
  return true;
}

}  // namespace

void SessionSignalsBegin() {
  if (g_active) SessionSignalsEnd();
  MakeWakePipe();
  SessionDrainWake();
  g_end_signal = 0;
  g_resized = 0;
  g_held_for_shell = 0;
  for (int i = 0; i < kCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &g_old[i]) != 0) continue;
    if (g_old[i].sa_handler == SIG_IGN && kSignals[i] != SIGWINCH) continue;
    struct sigaction action = {};
    action.sa_handler = OnSessionSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns to be dropped
    g_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
  for (int i = 0; i < kCrashCount; ++i) {
    g_crash_installed[i] = false;
    if (sigaction(kCrashSignals[i], nullptr, &g_old_crash[i]) != 0) continue;
    if (g_old_crash[i].sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    g_crash_installed[i] = sigaction(kCrashSignals[i], &action, nullptr) == 0;
  }
  g_active = true;
}

void SessionSignalsEnd() {
  if (!g_active) return;
  for (int i = 0; i < kCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_old[i], nullptr);
    g_installed[i] = false;
  }
  for (int i = 0; i < kCrashCount; ++i) {
    if (g_crash_installed[i]) sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
    g_crash_installed[i] = false;
  }
  g_active = false;
  g_held_for_shell = 0;
}

int SessionEndSignal() { return g_end_signal; }

bool SessionTakeResize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void SessionSignalsHoldForShell(bool hold) { g_held_for_shell = hold ? 1 : 0; }

int SessionWakeFd() { return g_wake[0]; }

void SessionDrainWake() {
  if (g_wake[0] < 0) return;
  char chunk[64];
  while (read(g_wake[0], chunk, sizeof chunk) > 0) {
  }
}
