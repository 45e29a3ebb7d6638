// Line and terminal modes to put back if the program crashes (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT): each device that changes a descriptor's
// modes registers what it found there, and forgets it when it has put them
// back itself.  Up to four descriptors.
#pragma once

struct termios;

void CrashRestoreRegister(int fd, const struct termios& modes);
void CrashRestoreForget(int fd);
// Puts every registered descriptor's modes back; safe in a signal handler.
void CrashRestoreAll();
