// The door layer's platform seam: the four devices it reaches the world
// through.  Clock comes from common, Keyboard and Display from the terminal
// library (terminal/devices.h); Link is declared here.  Each has a POSIX implementation (posix_tty.cpp, posix_serial.cpp) and
// a fake (tests/fakes/door_*).  These are the only virtual functions of the
// layer.  Keys follow the PC BIOS convention: extended keys as character 0
// plus the scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "terminal/crash_restore.h"
#include "terminal/devices.h"
#include "terminal/tty.h"
#include "text.h"

struct termios;

// What the layer asks of the port when opening it; speed 0 keeps the host's.
struct LinkSettings {
  int port = 0;        // COM port number, 1 and up
  int data_bits = 8;
  char parity = 'N';
  int stop_bits = 1;
  long speed = 0;      // bits per second; 0 = as the host left it
  int flow = 0;        // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
};

// The byte stream to the caller: a FOSSIL-like stream or a serial device.
struct Link {
  virtual ~Link() = default;
  // The FOSSIL presence query: true when the driver is there to be opened.
  virtual bool Present() = 0;
  // Opens the port, raises DTR and RTS; status gets the driver's answer.  False on failure.
  virtual bool Open(const LinkSettings& settings, int& status) = 0;
  // Leaves the port as it was found at Open.
  virtual void Close() = 0;
  // Sends every byte in order, waiting for flow control; a lost carrier drops the rest.
  virtual void Send(const char* bytes, std::size_t count) = 0;
  // Sends bytes in order for no longer than wait_ms (0: what the port takes
  // at once) and returns how many it took; the caller gives the rest again.
  // Fewer than count: the port took no more in time, or the carrier is lost.
  virtual std::size_t SendSome(const char* bytes, std::size_t count, int wait_ms) {
    (void)wait_ms;
    Send(bytes, count);
    return count;
  }
  // True when a received byte waits.
  virtual bool Available() = 0;
  // The next received byte, 0-255, or -1 when none waits.
  virtual int Receive() = 0;
  // Discards every received byte not yet read.
  virtual void FlushInput() = 0;
  // True once the carrier is gone (DCD down, hang-up, end of input, broken output).
  virtual bool CarrierLost() = 0;
  // Raises (true) or lowers (false) DTR.
  virtual void SetDTR(bool on) = 0;
  // Descriptor to wait on with poll(2) for input, or -1.
  virtual int PollFd() = 0;
};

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

// How the FOSSIL stand-in reads its stream.  A plain stream keeps the last
// kTypeAheadBytes in its type-ahead (type_ahead.h) and drops the rest, as a
// serial driver's overrun does.  Under a protocol (telnet) no byte may be dropped: the stream
// is read only when the buffer is empty, and what does not fit waits in the
// kernel; one byte at a time reads nothing beyond the byte asked for (a host
// that hands the stream on after a line it read).
enum class StreamReading { kDropOverrun, kKeepInKernel, kOneByteAtATime };
// posix_serial.cpp: the FOSSIL stand-in on two descriptors (0 and 1 for a session).
std::unique_ptr<Link> MakeStdioLink(int in_fd, int out_fd,
                                    StreamReading reading = StreamReading::kDropOverrun);
// posix_serial.cpp: the UART stand-in, the serial device of the port (see SerialDeviceName).
std::unique_ptr<Link> MakeSerialLink();
// Port N: the value of the environment variable COMN, else /dev/ttyS(N-1).
std::string SerialDeviceName(int port);
// Why the serial device of the port cannot be the caller's line (it is not
// there, is no character device, or this user may not open it), with what to
// set; "" when it can.  The device is not opened: that could drop its DTR.
std::string SerialDeviceProblem(int port);

// posix_wait.cpp: waits up to timeout_ms for input on either descriptor (-1 is
// not watched) or for a session signal's wake-up; what each descriptor showed
// comes back as kPollReadable and kPollHungUp bits.
constexpr int kPollReadable = 1;  // input, or end of input, waits
constexpr int kPollHungUp = 2;    // hang-up, error or a closed descriptor
void PollForInput(int keyboard_fd, int link_fd, int timeout_ms, int& keyboard_events,
                  int& link_events);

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
