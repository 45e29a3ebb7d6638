// The serial-port driver on POSIX.  FOSSIL mode: the byte stream the host
// hands over on standard input and output (pipe, socket or pty, the last put
// in raw mode while open), bytes passed unchanged; the carrier is lost at end
// of input, POLLHUP/POLLERR, EPIPE/EIO on output or SIGHUP.  UART mode: a
// serial device in termios raw mode, 8N1, the host's speed kept, RTS/CTS or
// XON/XOFF by the kernel, DTR and DCD through the modem-control ioctls;
// everything found at open is put back at close.  Both keep kTypeAheadBytes
// of type-ahead (type_ahead.h), and neither blocks in a write: a caller who
// stops reading holds a send no longer than the wait its caller gives.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "links/link_device.h"

#include "give_up.h"
#include "links/type_ahead.h"
#include "terminal/crash_restore.h"

namespace {

volatile sig_atomic_t g_hangup = 0;  // SIGHUP seen while a stdio link is open

extern "C" void OnHangup(int) { g_hangup = 1; }

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Revents of a zero-time poll on fd for events (0 asks only for HUP/ERR/NVAL).
short PollNow(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, 0);
    if (r >= 0) return r == 0 ? 0 : p.revents;
    if (errno != EINTR) return POLLERR;
  }
}

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// A non-blocking open file description of the file behind fd (a pipe, FIFO
// or terminal), so that writes never block without touching the host's own
// description, whose flags it shares with the host; -1 where there is none
// (a pty master, whose reopening would make a new pty, or an open that fails).
int OwnNonBlockingDescription(int fd) {
  struct stat before {};
  if (fstat(fd, &before) != 0 || S_ISREG(before.st_mode) || S_ISSOCK(before.st_mode)) return -1;
  unsigned int pty_number = 0;
  if (isatty(fd) && ioctl(fd, TIOCGPTN, &pty_number) == 0) return -1;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat after {};
  if (own >= 0 && fstat(own, &after) == 0 && after.st_dev == before.st_dev &&
      after.st_ino == before.st_ino && after.st_rdev == before.st_rdev)
    return own;
  if (own >= 0) close(own);
  return -1;
}

// Where a link's bytes go: the descriptor, and how to write to it without blocking.
struct Output {
  int fd = -1;
  bool socket = false;  // send(2) with MSG_DONTWAIT
  int own = -1;         // else a non-blocking description of its own, or -1: see Write
};

// Writes what out takes within wait_ms (0: what it takes at once).  Without
// a description of its own, a write follows a poll for room and is at most
// PIPE_BUF bytes, which a pipe takes whole.  broken is set when the line is
// gone (EPIPE, EIO, POLLERR, POLLHUP); a session's end signal ends the wait.
std::size_t WriteWithin(const Output& out, const char* bytes, std::size_t count, int wait_ms,
                        bool& broken) {
  const std::int64_t end = MonotonicMs() + (wait_ms > 0 ? wait_ms : 0);
  std::size_t sent = 0;
  while (sent < count && !broken) {
    const std::size_t rest = count - sent;
    ssize_t n = -1;
    if (out.socket) {
      n = send(out.fd, bytes + sent, rest, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (out.own >= 0) {
      n = write(out.own, bytes + sent, rest);
    } else {
      const short room = PollNow(out.fd, POLLOUT);
      if (room & POLLOUT) {
        n = write(out.fd, bytes + sent, rest < PIPE_BUF ? rest : PIPE_BUF);
      } else if (room & (POLLERR | POLLHUP | POLLNVAL)) {
        broken = true;
        break;
      } else {
        errno = EAGAIN;
      }
    }
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (LinkGivingUp()) break;  // the session ends: the rest is dropped
      if (errno == EINTR) continue;
      const std::int64_t left = end - MonotonicMs();
      if (left <= 0) break;
      pollfd p{out.fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) broken = true;
      continue;
    }
    broken = true;  // EPIPE, EIO, ...: the caller is gone, the rest is dropped
  }
  return sent;
}

bool ValidFossilSpeed(long speed) {
  switch (speed) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
      return true;
    default:
      return false;
  }
}

// ---- FOSSIL mode: the host's stream on two descriptors ---------------------

class StdioLink : public Link {
 public:
  StdioLink(int in_fd, int out_fd, StreamReading reading)
      : in_(in_fd), out_(out_fd), reading_(reading) {}
  ~StdioLink() override { Close(); }

  bool Present() override { return DescriptorOpen(in_) && DescriptorOpen(out_); }

  bool Open(const LinkSettings& settings, int& status) override {
    Close();
    // A FOSSIL refuses speeds it does not know before it initialises.
    if (settings.speed != 0 && !ValidFossilSpeed(settings.speed)) {
      status = 0;
      return false;
    }
    if (!Present()) return false;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
    // SIGHUP is the carrier here, unless a session already watches it.
    sigaction(SIGHUP, nullptr, &old_hangup_);
    catch_hangup_ = old_hangup_.sa_handler == SIG_DFL;
    if (catch_hangup_) {
      struct sigaction hangup = {};
      hangup.sa_handler = OnHangup;
      sigemptyset(&hangup.sa_mask);
      sigaction(SIGHUP, &hangup, nullptr);
    }
    MakeRaw();
    output_.fd = out_;
    output_.socket = IsSocket(out_);
    // A pipe takes a write of PIPE_BUF bytes after a poll for room whole,
    // so its own description (a reopening through /proc, which costs more
    // than the rest of the link's set-up) is made once the first output,
    // the title, has gone.
    struct stat kind {};
    own_later_ = !output_.socket && fstat(out_, &kind) == 0 && S_ISFIFO(kind.st_mode);
    output_.own = output_.socket || own_later_ ? -1 : OwnNonBlockingDescription(out_);
    g_hangup = 0;
    eof_ = false;
    broken_ = false;
    watched_ = false;
    look_ = Look::kAsk;
    received_.Clear();
    open_ = true;
    status = 0x1954;  // the FOSSIL signature
    return true;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    // Output side first: when both are one terminal, the input side holds
    // the modes from before either was made raw.
    for (int i = 1; i >= 0; --i)
      if (tty_saved_[i]) {
        const int fd = i == 0 ? in_ : out_;
        tcsetattr(fd, TCSANOW, &tty_modes_[i]);
        CrashRestoreForget(fd);
      }
    tty_saved_[0] = tty_saved_[1] = false;
    if (output_.own >= 0) close(output_.own);
    output_ = Output{};
    own_later_ = false;
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    if (catch_hangup_) sigaction(SIGHUP, &old_hangup_, nullptr);
    catch_hangup_ = false;
    received_.Clear();
  }

  void Send(const char* bytes, std::size_t count) override {
    while (open_ && !broken_ && count > 0) {
      const std::size_t n = SendSome(bytes, count, 1000);
      bytes += n;
      count -= n;
      if (LinkGivingUp()) return;  // the session ends: the rest is dropped
    }
  }

  std::size_t SendSome(const char* bytes, std::size_t count, int wait_ms) override {
    if (!open_ || broken_) return 0;
    const std::size_t sent = WriteWithin(output_, bytes, count, wait_ms, broken_);
    if (own_later_ && sent > 0) {
      own_later_ = false;
      output_.own = OwnNonBlockingDescription(out_);
    }
    return sent;
  }

  bool Available() override {
    Pump();
    return !received_.Empty();
  }

  int Receive() override {
    Pump();
    return received_.Take();
  }

  void FlushInput() override {
    received_.Clear();
    LookAgain();
    Pump();
    received_.Clear();
  }

  bool CarrierLost() override {
    if (!open_) return false;
    Pump();
    // A reader that went away: the idle wait watches for it once it has
    // polled this link, so that no look of its own is needed.
    if (!broken_ && !watched_ && (PollNow(out_, 0) & (POLLERR | POLLHUP | POLLNVAL)))
      broken_ = true;
    return eof_ || broken_ || g_hangup != 0;
  }

  // A byte stream has no modem lines.
  void SetDTR(bool) override {}

  int PollFd() override { return open_ ? in_ : -1; }
  int HangUpFd() override { return open_ && out_ != in_ ? out_ : -1; }

  void Polled(bool readable, bool hung_up) override {
    watched_ = true;
    look_ = readable ? Look::kRead : Look::kEmpty;
    if (hung_up) broken_ = true;
  }
  // Bytes that wait already answer the next input call without a look.
  void LookAgain() override {
    if (look_ == Look::kEmpty && received_.Empty()) look_ = Look::kAsk;
  }
  bool GatherOutput() override { return true; }

 private:
  // A stream that is a terminal (a pty from the host) is put in raw mode so
  // that bytes pass unchanged: no echo, no line editing, no CR/LF translation,
  // no signals from control characters.  Close restores the modes.
  void MakeRaw() {
    for (int i = 0; i < 2; ++i) {
      const int fd = i == 0 ? in_ : out_;
      tty_saved_[i] = false;
      if (i == 1 && out_ == in_) break;
      if (!isatty(fd) || tcgetattr(fd, &tty_modes_[i]) != 0) continue;
      termios raw = tty_modes_[i];
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      CrashRestoreRegister(fd, tty_modes_[i]);
      tty_saved_[i] = tcsetattr(fd, TCSANOW, &raw) == 0;
      if (!tty_saved_[i]) CrashRestoreForget(fd);
    }
  }

  // Moves what has arrived into the receive buffer without blocking (the
  // descriptor's own blocking mode is the host's and is left alone).  A plain
  // stream reads all there is and keeps the last of it that fits; under a protocol
  // no byte is dropped: the stream is read when the buffer is empty, and
  // what does not fit waits in the kernel.  After the idle wait's poll the
  // descriptor is read once at once when the poll found it readable, and left
  // alone when it did not (or when a read took all there was), until LookAgain.
  void Pump() {
    if (!open_ || eof_ || look_ == Look::kEmpty) return;
    for (int round = 0; round < 256; ++round) {
      std::size_t want = 4096;
      if (reading_ == StreamReading::kKeepInKernel) want = received_.Empty() ? 4096 : 0;
      if (reading_ == StreamReading::kOneByteAtATime) want = received_.Empty() ? 1 : 0;
      if (want == 0) return;
      const bool read_now = look_ == Look::kRead;  // the poll's word, good for one read
      if (read_now) {
        look_ = Look::kAsk;
      } else {
        short revents = PollNow(in_, POLLIN);
        if (revents & POLLNVAL) {
          eof_ = true;
          return;
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
          if (watched_) look_ = Look::kEmpty;
          return;
        }
      }
      char chunk[4096];
      ssize_t n = read(in_, chunk, want < sizeof chunk ? want : sizeof chunk);
      if (n > 0) {
        received_.Append(chunk, static_cast<std::size_t>(n));
        // A read the poll allowed that left room took everything there was.
        if (read_now && static_cast<std::size_t>(n) < want) {
          look_ = Look::kEmpty;
          return;
        }
      } else if (n == 0) {
        eof_ = true;
        return;
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        eof_ = true;  // EIO: the terminal is gone
        return;
      } else {
        return;
      }
    }
  }

  // What is known of the input descriptor: ask it with a zero-time poll, read
  // it at once (the wait's poll found it readable), or nothing there (the
  // wait's poll found it empty, or a read took all there was).
  enum class Look { kAsk, kRead, kEmpty };

  int in_;
  int out_;
  StreamReading reading_;
  Output output_;
  bool own_later_ = false;  // the pipe's own description is made after the first write
  bool open_ = false;
  bool eof_ = false;     // end of input seen
  bool broken_ = false;  // output failed
  bool watched_ = false; // the idle wait polls these descriptors
  Look look_ = Look::kAsk;
  TypeAhead received_;
  termios tty_modes_[2] = {};     // modes of in_ and out_ found at open
  bool tty_saved_[2] = {false, false};
  struct sigaction old_pipe_ = {};
  struct sigaction old_hangup_ = {};
  bool catch_hangup_ = false;  // SIGHUP is ours while open
};

// ---- UART mode: a serial device ---------------------------------------------

speed_t SpeedCode(long speed) {
  switch (speed) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

class SerialLink : public Link {
 public:
  ~SerialLink() override { Close(); }

  // Only a FOSSIL driver answers the presence query; the UART is always there.
  bool Present() override { return true; }

  bool Open(const LinkSettings& settings, int&) override {
    Close();
    const std::string path = SerialDeviceName(settings.port);
    if (path.empty()) return false;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &saved_) != 0) {
      close(fd);
      return false;
    }
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    switch (settings.data_bits) {
      case 5: raw.c_cflag |= CS5; break;
      case 6: raw.c_cflag |= CS6; break;
      case 7: raw.c_cflag |= CS7; break;
      default: raw.c_cflag |= CS8; break;
    }
    if (settings.parity == 'E' || settings.parity == 'e') raw.c_cflag |= PARENB;
    if (settings.parity == 'O' || settings.parity == 'o') raw.c_cflag |= PARENB | PARODD;
    if (settings.stop_bits == 2) raw.c_cflag |= CSTOPB;
    if (settings.flow & 2) {
      raw.c_cflag |= CRTSCTS;
    } else {
      raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    if (settings.flow & 1) {
      raw.c_iflag |= IXON | IXOFF;
    } else {
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    }
    raw.c_iflag &= ~static_cast<tcflag_t>(IXANY);
    // VMIN 1: with O_NONBLOCK an empty read is EAGAIN, and 0 means hang-up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    speed_t code = SpeedCode(settings.speed);
    if (code != B0) {
      cfsetispeed(&raw, code);
      cfsetospeed(&raw, code);
    }
    CrashRestoreRegister(fd, saved_);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      CrashRestoreForget(fd);
      close(fd);
      return false;
    }
    fd_ = fd;
    have_modem_ = ioctl(fd_, TIOCMGET, &saved_modem_) == 0;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);
    hung_ = false;
    empty_known_ = false;
    received_.Clear();
    return true;
  }

  void Close() override {
    if (fd_ < 0) return;
    if (have_modem_) {
      int raise = saved_modem_ & (TIOCM_DTR | TIOCM_RTS);
      int lower = ~saved_modem_ & (TIOCM_DTR | TIOCM_RTS);
      if (raise) ioctl(fd_, TIOCMBIS, &raise);
      if (lower) ioctl(fd_, TIOCMBIC, &lower);
    }
    tcsetattr(fd_, TCSANOW, &saved_);
    CrashRestoreForget(fd_);
    close(fd_);
    fd_ = -1;
    received_.Clear();
  }

  void Send(const char* bytes, std::size_t count) override {
    while (fd_ >= 0 && !hung_ && count > 0) {
      // Waiting for CTS, XON or room in the queue; a lost carrier ends the wait.
      const std::size_t n = SendSome(bytes, count, 50);
      bytes += n;
      count -= n;
      if (LinkGivingUp() || (n == 0 && CarrierLost())) return;
    }
  }

  std::size_t SendSome(const char* bytes, std::size_t count, int wait_ms) override {
    if (fd_ < 0 || hung_) return 0;
    // The device is open non-blocking on a description of its own.
    const Output out{fd_, false, fd_};
    return WriteWithin(out, bytes, count, wait_ms, hung_);
  }

  bool Available() override {
    Pump();
    return !received_.Empty();
  }

  int Receive() override {
    Pump();
    return received_.Take();
  }

  void FlushInput() override {
    empty_known_ = false;
    Pump();
    received_.Clear();
  }

  bool CarrierLost() override {
    if (fd_ < 0) return false;
    Pump();
    if (hung_) return true;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0) return !(bits & TIOCM_CD);
    if (errno != ENOTTY && errno != EINVAL) {
      hung_ = true;  // EIO: the device went away
      return true;
    }
    // No modem lines (a pty): only a hang-up counts as a lost carrier.
    if (PollNow(fd_, 0) & (POLLHUP | POLLERR | POLLNVAL)) hung_ = true;
    return hung_;
  }

  void SetDTR(bool on) override {
    if (fd_ < 0) return;
    int line = TIOCM_DTR;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
  }

  int PollFd() override { return fd_; }
  // The idle wait's poll found nothing to read: no read until LookAgain.
  void Polled(bool readable, bool) override { empty_known_ = !readable; }
  void LookAgain() override { empty_known_ = false; }
  bool GatherOutput() override { return true; }

 private:
  void Pump() {
    if (fd_ < 0 || hung_ || empty_known_) return;
    for (int round = 0; round < 256; ++round) {
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        received_.Append(chunk, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        hung_ = true;  // 0 or EIO: the line was hung up
        return;
      }
    }
  }

  int fd_ = -1;
  termios saved_ = {};
  bool have_modem_ = false;
  int saved_modem_ = 0;
  bool hung_ = false;
  bool empty_known_ = false;
  TypeAhead received_;
};

}  // namespace

std::unique_ptr<Link> MakeStdioLink(int in_fd, int out_fd, StreamReading reading) {
  return std::make_unique<StdioLink>(in_fd, out_fd, reading);
}

std::unique_ptr<Link> MakeSerialLink() { return std::make_unique<SerialLink>(); }

std::string SerialDeviceName(int port) {
  const std::string name = "COM" + std::to_string(port);
  const char* value = port >= 1 ? std::getenv(name.c_str()) : nullptr;
  if (value != nullptr && *value != '\0') return value;
  if (port < 1) return std::string();
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::string SerialDeviceProblem(int port) {
  const std::string variable = "COM" + std::to_string(port);
  const std::string what = "set " + variable + " to the caller's serial device, for example " +
                           variable + "=/dev/ttyUSB0";
  const std::string path = SerialDeviceName(port);
  if (path.empty()) return "port " + std::to_string(port) + " names no serial device";
  const char* value = std::getenv(variable.c_str());
  const std::string device = value != nullptr && *value != '\0'
                                 ? variable + "=" + path
                                 : path + " (port " + std::to_string(port) + ", " + variable + " unset)";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return device + ": " + std::strerror(errno) + "; " + what;
  if (!S_ISCHR(st.st_mode)) return device + " is not a serial device; " + what;
  if (access(path.c_str(), R_OK | W_OK) != 0) return device + ": " + std::strerror(errno) + "; " + what;
  // A character device that answers no terminal request (TCGETS) is no
  // serial line: the door would run with nobody on the other end.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return device + ": " + std::strerror(errno) + "; " + what;
  termios modes {};
  if (tcgetattr(fd, &modes) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    return device + " is not a terminal (" + why + "), so no serial line; " + what;
  }
  // Held open, never closed (see the header): the descriptor is let go.
  return "";
}
