// The modes a crash puts back (crash_restore.h): four slots a signal handler
// can read.
#include "terminal/crash_restore.h"

#include <signal.h>
#include <termios.h>

namespace {

// Descriptors whose modes a crash puts back.
struct CrashSlot {
  volatile sig_atomic_t used;
  int fd;
  termios modes;
};
CrashSlot g_crash_slots[4];

}  // namespace

void CrashRestoreRegister(int fd, const termios& modes) {
  CrashRestoreForget(fd);
  for (CrashSlot& slot : g_crash_slots) {
    if (slot.used) continue;
    slot.fd = fd;
    slot.modes = modes;
    slot.used = 1;
    return;
  }
}

void CrashRestoreForget(int fd) {
  for (CrashSlot& slot : g_crash_slots)
    if (slot.used && slot.fd == fd) slot.used = 0;
}

void CrashRestoreAll() {
  // Higher slots first, so that where two slots hold one terminal (the line
  // and the console), the one registered first, with the modes from before
  // either changed them, has the last word.
  for (int i = static_cast<int>(sizeof g_crash_slots / sizeof g_crash_slots[0]) - 1; i >= 0; --i)
    if (g_crash_slots[i].used) tcsetattr(g_crash_slots[i].fd, TCSANOW, &g_crash_slots[i].modes);
}
