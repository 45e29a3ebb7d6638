// The door layer's platform seam: the four devices it reaches the world
// through: Clock from common, Keyboard and Display from the terminal library
// (terminal/devices.h), Link from the links library (links/link_device.h).
// Each has a POSIX implementation there and a fake (tests/fakes/door_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "links/link_device.h"
#include "terminal/crash_restore.h"
#include "terminal/devices.h"
#include "terminal/tty.h"
#include "text.h"

// The devices DoorInit may choose from.  A null field is a device that is not
// there: no terminal display means the local screen is kept in memory only.
struct PlatformDevices {
  Link* fossil = nullptr;        // the host's byte stream on standard input and output
  Link* uart = nullptr;          // a serial device
  Display* terminal = nullptr;   // the sysop's terminal, when stdin and stdout are one
  Keyboard* keyboard = nullptr;  // that terminal's keys
  // FOSSIL mode, where the caller owns standard I/O: the in-memory screen
  // offered to an attached sysop, and that sysop's keys (attach.h).
  Display* attach_display = nullptr;
  Keyboard* attach_keyboard = nullptr;
};

// The installed devices; the POSIX ones unless a test installed others.
PlatformDevices CurrentPlatformDevices();
// Installs devices (the caller keeps them alive); nullptr goes back to the POSIX ones.
void SetPlatformDevices(const PlatformDevices* devices);

// Whether the local screen is drawn on the terminal for a link state (-1 local,
// 0 UART, 1 FOSSIL) when a terminal is there: never in FOSSIL mode, where
// standard output belongs to the caller.
bool UseTerminalDisplay(int link_state, bool terminal_present);

// ---- POSIX implementations -------------------------------------------------

// posix_wait.cpp: one poll(2) of up to timeout_ms on the descriptors of a
// PollSet (-1 is not watched; the hang-up descriptor only for its hang-up)
// and the session signals' wake-up pipe, which is emptied when it woke the
// poll; what each descriptor showed comes back as kPollReadable and
// kPollHungUp bits.
constexpr int kPollReadable = 1;  // input, or end of input, waits
constexpr int kPollHungUp = 2;    // hang-up, error or a closed descriptor
struct PollSet {
  int keyboard_fd = -1;
  int link_fd = -1;
  int hang_up_fd = -1;
  int keyboard = 0;  // events found
  int link = 0;
  int hang_up = 0;
};
void PollForInput(PollSet& set, int timeout_ms);

// posix_signals.cpp: the session's signals.  From SessionSignalsBegin to
// SessionSignalsEnd, SIGTERM, SIGHUP, SIGINT and SIGQUIT ask the session to end
// (the layer ends it through its carrier watch) and SIGWINCH asks for a redraw;
// each also wakes PollForInput.  A signal ignored at the start stays ignored.
void SessionSignalsBegin();
void SessionSignalsEnd();
// The signal that asked the session to end, or 0.
int SessionEndSignal();
// True once after each SIGWINCH.
bool SessionTakeResize();
// While the shell runs, the keyboard's signals (SIGINT, SIGQUIT) belong to it.
void SessionSignalsHoldForShell(bool hold);
// The read end of the wake-up pipe, or -1.
int SessionWakeFd();
// Empties the wake-up pipe.
void SessionDrainWake();

// posix_shell.cpp: runs the command interpreter named by COMSPEC, else SHELL,
// else /bin/sh, interactively on the terminal of terminal_fd (-1: none), and
// waits until it ends; notice (CR LF lines) is written on that terminal first.
// False, with the reason in error, when it cannot be started.
bool RunInteractiveShell(int terminal_fd, const std::string& notice, std::string& error);
