// The one way tests and benchmarks signal a process: only a child they hold.
// kill(2) with a pid of 0 or below signals a whole process group, and as root
// kill(-1, ...) signals every process on the machine; a test whose child has
// already been reaped (its pid reset to -1) must never send that.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

// Sends sig to pid and returns kill's result; refuses (returns -1, errno
// EINVAL, a line on standard error) any pid <= 0.
inline int SignalChild(pid_t pid, int sig) {
  if (pid <= 0) {
    std::fprintf(stderr, "SignalChild: refused to send signal %d to pid %d\n", sig,
                 static_cast<int>(pid));
    errno = EINVAL;
    return -1;
  }
  return kill(pid, sig);
}
