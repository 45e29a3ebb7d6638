// The byte stream to the caller: the Link a door talks through, and its POSIX
// forms, a FOSSIL-like stream on two descriptors and a serial device.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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
  // A second descriptor whose hang-up is the carrier's loss (the output side
  // of a stream on two descriptors), or -1.
  virtual int HangUpFd() { return -1; }
  // What the idle wait's poll(2) just found: PollFd readable or not, HangUpFd
  // hung up or not.  Until LookAgain, a link may take it as the state of its
  // descriptors and spare itself the looks of its own.  The default ignores it.
  virtual void Polled(bool, bool) {}
  virtual void LookAgain() {}
  // True when the layer may gather what it sends and hand it over in one
  // Send before it waits (a real device, where each Send is a system call).
  virtual bool GatherOutput() { return false; }
};

// How the FOSSIL stand-in reads its stream.  A plain stream keeps the last
// kTypeAheadBytes in its type-ahead (type_ahead.h) and drops the rest, as a
// serial driver's overrun does.  Under a protocol (telnet) no byte may be dropped: the stream
// is read only when the buffer is empty, and what does not fit waits in the
// kernel; one byte at a time reads nothing beyond the byte asked for (a host
// that hands the stream on after a line it read).
enum class StreamReading { kDropOverrun, kKeepInKernel, kOneByteAtATime };
// stream_links.cpp: the FOSSIL stand-in on two descriptors (0 and 1 for a session).
std::unique_ptr<Link> MakeStdioLink(int in_fd, int out_fd,
                                    StreamReading reading = StreamReading::kDropOverrun);
// stream_links.cpp: the UART stand-in, the serial device of the port (see SerialDeviceName).
std::unique_ptr<Link> MakeSerialLink();
// Port N: the value of the environment variable COMN, else /dev/ttyS(N-1).
std::string SerialDeviceName(int port);
// Why the serial device of the port cannot be the caller's line (it is not
// there, is no character device, this user may not open it, or it is no
// terminal, such as /dev/null), with what to set; "" when it can.  A device
// that is a terminal stays open from the check to the end of the process,
// so that the check's close never drops its DTR.
std::string SerialDeviceProblem(int port);

// A link that waits to send gives up, dropping the rest, once give_up returns
// nonzero (a session installs its end signal); until then no wait gives up.
void SetLinkGiveUp(int (*give_up)());
