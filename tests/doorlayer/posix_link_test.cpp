// The POSIX port drivers on real descriptors: the FOSSIL stand-in on a pair
// of pipes (as a BBS hands a door its caller on standard input and output)
// and the UART stand-in on a pty, whose slave side plays the serial device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <atomic>

#include "platform.h"

namespace {

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes + "\r\n\x1a\x00\xff" + std::string(1, '\0');
}

// Reads from fd until `count` bytes came or nothing more arrives for a while.
std::string ReadBytes(int fd, std::size_t count, int quiet_ms = 2000) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) break;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void WriteBytes(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Takes every byte the link has (waiting briefly for them to arrive).
std::string ReceiveAll(Link& link, std::size_t count) {
  std::string bytes;
  for (int tries = 0; bytes.size() < count && tries < 200; ++tries) {
    while (link.Available()) bytes += static_cast<char>(link.Receive());
    if (bytes.size() < count) usleep(1000);
  }
  return bytes;
}

// ---- FOSSIL mode on pipes ---------------------------------------------------

class StdioLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(to_door_), 0);
    ASSERT_EQ(pipe(from_door_), 0);
    link_ = MakeStdioLink(to_door_[0], from_door_[1]);
  }
  void TearDown() override {
    link_.reset();
    for (int fd : {to_door_[0], to_door_[1], from_door_[0], from_door_[1]})
      if (fd >= 0) close(fd);
  }
  void CloseFd(int& fd) {
    close(fd);
    fd = -1;
  }

  int to_door_[2] = {-1, -1};    // the host writes [1], the door reads [0]
  int from_door_[2] = {-1, -1};  // the door writes [1], the host reads [0]
  std::unique_ptr<Link> link_;
};

TEST_F(StdioLinkTest, PresentWhenBothDescriptorsAreOpen) {
  EXPECT_TRUE(link_->Present());
  int status = 0;
  EXPECT_TRUE(link_->Open(LinkSettings{}, status));
  EXPECT_EQ(status, 0x1954);
  link_->Close();

  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  close(fd[0]);
  close(fd[1]);
  auto missing_output = MakeStdioLink(to_door_[0], fd[1]);
  EXPECT_FALSE(missing_output->Present());
  auto missing_input = MakeStdioLink(fd[0], from_door_[1]);
  EXPECT_FALSE(missing_input->Present());
}

TEST_F(StdioLinkTest, BytesPassUnchangedBothWays) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  const std::string bytes = AllBytes();
  link_->Send(bytes.data(), bytes.size());
  EXPECT_EQ(ReadBytes(from_door_[0], bytes.size()), bytes);

  WriteBytes(to_door_[1], bytes);
  EXPECT_EQ(ReceiveAll(*link_, bytes.size()), bytes);
  EXPECT_FALSE(link_->Available());
  EXPECT_EQ(link_->Receive(), -1);
  EXPECT_FALSE(link_->CarrierLost());
}

TEST_F(StdioLinkTest, LongTextSurvivesPartialWrites) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] { got = ReadBytes(from_door_[0], text.size()); });
  link_->Send(text.data(), text.size());  // far more than a pipe holds
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST_F(StdioLinkTest, FlushInputDropsWhatArrived) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  WriteBytes(to_door_[1], "typed ahead");
  link_->FlushInput();
  EXPECT_FALSE(link_->Available());
  WriteBytes(to_door_[1], "y");
  EXPECT_EQ(ReceiveAll(*link_, 1), "y");
}

// A flood keeps a serial driver's type-ahead: the last 4 KB of it, so the
// key typed after it is there; the rest is read and dropped.
TEST_F(StdioLinkTest, AFloodKeepsTheLastTypeAhead) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  std::atomic<bool> done{false};
  std::thread host([this, &done] {
    const std::string flood(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) WriteBytes(to_door_[1], flood);
    WriteBytes(to_door_[1], "L");
    done = true;
  });
  while (!done) link_->Available();  // the door is busy: nothing is taken
  host.join();
  const std::string kept = ReceiveAll(*link_, 1u << 22);
  EXPECT_EQ(kept.size(), 4096u);
  EXPECT_EQ(kept, std::string(4095, 'x') + "L");
}

TEST_F(StdioLinkTest, CarrierLostAtEndOfInputAfterTheLastBytes) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  WriteBytes(to_door_[1], "bye");
  CloseFd(to_door_[1]);
  EXPECT_TRUE(link_->CarrierLost());
  // What arrived before the hang-up is still there.
  EXPECT_EQ(ReceiveAll(*link_, 3), "bye");
  EXPECT_TRUE(link_->CarrierLost());
}

TEST_F(StdioLinkTest, CarrierLostWhenTheReaderGoesAway) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  CloseFd(from_door_[0]);
  // SIGPIPE is ignored while the link is open: the write fails with EPIPE instead.
  link_->Send("lost", 4);
  EXPECT_TRUE(link_->CarrierLost());
  link_->Send("more", 4);  // dropped, no signal, no error
}

TEST_F(StdioLinkTest, CloseRestoresSignalDispositions) {
  struct sigaction before_pipe, before_hup, after_pipe, after_hup;
  sigaction(SIGPIPE, nullptr, &before_pipe);
  sigaction(SIGHUP, nullptr, &before_hup);
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  struct sigaction during;
  sigaction(SIGPIPE, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  link_->Close();
  sigaction(SIGPIPE, nullptr, &after_pipe);
  sigaction(SIGHUP, nullptr, &after_hup);
  EXPECT_EQ(after_pipe.sa_handler, before_pipe.sa_handler);
  EXPECT_EQ(after_hup.sa_handler, before_hup.sa_handler);
}

TEST_F(StdioLinkTest, HangUpSignalIsCarrierLoss) {
  int status = 0;
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));
  EXPECT_FALSE(link_->CarrierLost());
  raise(SIGHUP);
  EXPECT_TRUE(link_->CarrierLost());
  link_->Close();
  ASSERT_TRUE(link_->Open(LinkSettings{}, status));  // a new session starts clean
  EXPECT_FALSE(link_->CarrierLost());
}

TEST_F(StdioLinkTest, UnknownSpeedFailsTheOpen) {
  LinkSettings settings;
  settings.speed = 14400;
  int status = 7;
  EXPECT_FALSE(link_->Open(settings, status));
  EXPECT_EQ(status, 0);
  settings.speed = 2400;
  EXPECT_TRUE(link_->Open(settings, status));
}

// ---- UART mode on a pty ----------------------------------------------------

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // The host's line: cooked, echoing, as a getty would leave it.
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST | ONLCR;
    t.c_iflag |= ICRNL;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(slave_, &host_), 0);
    setenv("COM1", ptsname(master_), 1);
    link_ = MakeSerialLink();
  }
  void TearDown() override {
    link_.reset();
    unsetenv("COM1");
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool Open(int flow) {
    LinkSettings settings;
    settings.port = 1;
    settings.flow = flow;
    int status = 0;
    return link_->Open(settings, status);
  }

  int master_ = -1;
  int slave_ = -1;
  termios host_;
  std::unique_ptr<Link> link_;
};

TEST(SerialDeviceName, EnvironmentFirstThenTtyS) {
  setenv("COM3", "/dev/ttyUSB0", 1);
  unsetenv("COM4");
  EXPECT_EQ(SerialDeviceName(3), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDeviceName(4), "/dev/ttyS3");
  EXPECT_EQ(SerialDeviceName(1), "/dev/ttyS0");
  setenv("COM4", "", 1);
  EXPECT_EQ(SerialDeviceName(4), "/dev/ttyS3");
  EXPECT_EQ(SerialDeviceName(0), "");
  EXPECT_EQ(SerialDeviceName(-2), "");
  unsetenv("COM3");
  unsetenv("COM4");
}

// A device is the caller's line only when it is a terminal: /dev/null, a
// character device, is refused by name before anything is sent; a pty is not.
TEST_F(SerialLinkTest, ADeviceThatIsNoTerminalIsRefusedByName) {
  setenv("COM4", "/dev/null", 1);
  EXPECT_EQ(SerialDeviceProblem(4),
            "COM4=/dev/null is not a terminal (Inappropriate ioctl for device), so no serial line; "
            "set COM4 to the caller's serial device, for example COM4=/dev/ttyUSB0");
  setenv("COM4", ptsname(master_), 1);
  EXPECT_EQ(SerialDeviceProblem(4), "");
  unsetenv("COM4");
}

TEST_F(SerialLinkTest, RawModeWhileOpenAndTheHostsSettingsAfterClose) {
  ASSERT_TRUE(Open(2));
  termios t;
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(cfgetospeed(&t), B2400);  // speed 0 keeps the host's speed
  EXPECT_EQ(cfgetispeed(&t), B2400);

  link_->Close();
  termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_iflag, host_.c_iflag);
  EXPECT_EQ(after.c_oflag, host_.c_oflag);
  EXPECT_EQ(after.c_cflag, host_.c_cflag);
  EXPECT_EQ(after.c_lflag, host_.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, host_.c_cc, sizeof after.c_cc), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&host_));
}

TEST_F(SerialLinkTest, FlowControlChoices) {
  struct Case {
    int flow;
    bool rtscts;
    bool xonxoff;
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    ASSERT_TRUE(Open(c.flow));
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonxoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonxoff);
    link_->Close();
  }
}

TEST_F(SerialLinkTest, BytesPassUnchangedBothWays) {
  ASSERT_TRUE(Open(0));
  std::string bytes = AllBytes();
  link_->Send(bytes.data(), bytes.size());
  EXPECT_EQ(ReadBytes(master_, bytes.size()), bytes);

  WriteBytes(master_, bytes);
  EXPECT_EQ(ReceiveAll(*link_, bytes.size()), bytes);
}

TEST_F(SerialLinkTest, CarrierOnAPtyIsPresentUntilHangUp) {
  ASSERT_TRUE(Open(2));
  link_->SetDTR(false);  // no modem lines on a pty: nothing happens
  link_->SetDTR(true);
  EXPECT_FALSE(link_->CarrierLost());
  WriteBytes(master_, "x");
  EXPECT_EQ(ReceiveAll(*link_, 1), "x");
  close(master_);
  master_ = -1;
  EXPECT_TRUE(link_->CarrierLost());
  link_->Send("gone", 4);  // dropped without blocking
  EXPECT_FALSE(link_->Available());
}

TEST_F(SerialLinkTest, MissingDeviceFailsTheOpen) {
  setenv("COM1", "/nonexistent/serial", 1);
  EXPECT_FALSE(Open(2));
  EXPECT_FALSE(link_->CarrierLost());
  EXPECT_EQ(link_->Receive(), -1);
  setenv("COM1", "/dev/null", 1);  // not a terminal
  EXPECT_FALSE(Open(2));
}

}  // namespace

namespace {

// A host that hands the caller over on a pty (both descriptors the same
// terminal, in cooked mode): bytes still pass unchanged, and the terminal's
// modes are back as they were after the close.
TEST(StdioLinkOnAPty, RawWhileOpenAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  int out = dup(slave);  // standard output: another descriptor of the same terminal

  auto link = MakeStdioLink(slave, out);
  int status = 0;
  ASSERT_TRUE(link->Open(LinkSettings{}, status));
  const std::string bytes("A\r\nB\x03\x1a\xff", 7);
  link->Send(bytes.data(), bytes.size());
  EXPECT_EQ(ReadBytes(master, bytes.size()), bytes);
  WriteBytes(master, bytes);
  EXPECT_EQ(ReceiveAll(*link, bytes.size()), bytes);
  EXPECT_EQ(ReadBytes(master, 1, 50), "");  // nothing echoed
  link->Close();

  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, cooked.c_iflag);
  EXPECT_EQ(after.c_oflag, cooked.c_oflag);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  EXPECT_EQ(after.c_cflag, cooked.c_cflag);
  close(out);
  close(slave);
  close(master);
}

}  // namespace
