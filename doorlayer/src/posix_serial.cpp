// The serial-port driver on POSIX.  FOSSIL mode: the byte stream the host
// hands over on standard input and output (pipe, socket or pty, the last put
// in raw mode while open), bytes passed unchanged; the carrier is lost at end of input, POLLHUP/POLLERR, EPIPE/EIO on
// output or SIGHUP.  UART mode: a serial device in termios raw mode, 8N1, the
// host's speed kept, RTS/CTS or XON/XOFF by the kernel, DTR and DCD through
// the modem-control ioctls; everything found at open is put back at close.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

volatile sig_atomic_t g_hangup = 0;  // SIGHUP seen while a stdio link is open

extern "C" void OnHangup(int) { g_hangup = 1; }

// Received bytes not yet read, in arrival order.
class ReceiveBuffer {
 public:
  bool Empty() const { return pos_ >= bytes_.size(); }
  void Append(const char* data, std::size_t n) {
    if (pos_ > 0 && pos_ == bytes_.size()) {
      bytes_.clear();
      pos_ = 0;
    }
    bytes_.append(data, n);
  }
  int Take() {
    if (Empty()) return -1;
    int byte = static_cast<unsigned char>(bytes_[pos_++]);
    if (pos_ > 4096 && pos_ * 2 > bytes_.size()) {
      bytes_.erase(0, pos_);
      pos_ = 0;
    }
    return byte;
  }
  void Clear() {
    bytes_.clear();
    pos_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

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
  StdioLink(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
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
    g_hangup = 0;
    eof_ = false;
    broken_ = false;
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
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    if (catch_hangup_) sigaction(SIGHUP, &old_hangup_, nullptr);
    catch_hangup_ = false;
    received_.Clear();
  }

  void Send(const char* bytes, std::size_t count) override {
    while (open_ && !broken_ && count > 0) {
      ssize_t n = write(out_, bytes, count);
      if (n > 0) {
        bytes += n;
        count -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        if (SessionEndSignal() != 0) return;  // the session ends: the rest is dropped
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A non-blocking descriptor from the host: wait until it takes more.
        pollfd p{out_, POLLOUT, 0};
        poll(&p, 1, 100);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) broken_ = true;
      } else {
        broken_ = true;  // EPIPE, EIO, ...: the caller is gone, the rest is dropped
      }
    }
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
    Pump();
    received_.Clear();
  }

  bool CarrierLost() override {
    if (!open_) return false;
    Pump();
    if (!broken_ && (PollNow(out_, 0) & (POLLERR | POLLHUP | POLLNVAL))) broken_ = true;
    return eof_ || broken_ || g_hangup != 0;
  }

  // A byte stream has no modem lines.
  void SetDTR(bool) override {}

  int PollFd() override { return open_ ? in_ : -1; }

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

  // Moves whatever has arrived into the receive buffer without blocking
  // (the descriptor's own blocking mode is the host's and is left alone).
  void Pump() {
    if (!open_ || eof_) return;
    for (int round = 0; round < 256; ++round) {
      short revents = PollNow(in_, POLLIN);
      if (revents & POLLNVAL) {
        eof_ = true;
        return;
      }
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
      char chunk[4096];
      ssize_t n = read(in_, chunk, sizeof chunk);
      if (n > 0) {
        received_.Append(chunk, static_cast<std::size_t>(n));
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

  int in_;
  int out_;
  bool open_ = false;
  bool eof_ = false;     // end of input seen
  bool broken_ = false;  // output failed
  ReceiveBuffer received_;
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
      ssize_t n = write(fd_, bytes, count);
      if (n > 0) {
        bytes += n;
        count -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        if (SessionEndSignal() != 0) return;
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (SessionEndSignal() != 0) return;
        // Waiting for CTS, XON or room in the queue; a lost carrier ends the wait.
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 50);
        if (!(p.revents & POLLOUT) && CarrierLost()) return;
      } else {
        hung_ = true;
      }
    }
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

 private:
  void Pump() {
    if (fd_ < 0 || hung_) return;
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
  ReceiveBuffer received_;
};

}  // namespace

std::unique_ptr<Link> MakeStdioLink(int in_fd, int out_fd) {
  return std::make_unique<StdioLink>(in_fd, out_fd);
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
  return "";
}
