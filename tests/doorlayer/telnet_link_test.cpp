// The telnet mode of the FOSSIL link over a fake stream: what reaches the
// door as keys, what the client is sent, and the option answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "door_fake_devices.h"
#include "links/telnet.h"

namespace {

// The option values are raw bytes, and BINARY is 0, so a command that names it holds a NUL. Text
// with such bytes has to be built with its length and never as a C string.
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb';
constexpr char SB = '\xfa', SE = '\xf0';
constexpr char ECHO = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31, LINEMODE = 34;

// The braces pick the constructor that takes a list of characters, so Cmd(WILL, BINARY) is three
// bytes long with the 0 kept at its end.
std::string Cmd(char verb, char option) { return std::string{IAC, verb, option}; }
std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A telnet link over a FakeLink: the tests put client bytes in with Feed, take keys from link_,
// and read in fake_->sent what went back to the client.
class TelnetLinkTest : public ::testing::Test {
 protected:
  // Also called by the table tests before each row, so it has to build everything anew: a
  // half-parsed command or a pending CR from one row must not reach the next.
  void SetUp() override {
    auto inner = std::make_unique<FakeLink>();
    // Taken before the move, which leaves inner empty.
    fake_ = inner.get();
    link_ = MakeTelnetLink(std::move(inner));
    int status = 0;
    ASSERT_TRUE(link_->Open(LinkSettings{}, status));
    EXPECT_EQ(status, 0x1954);
    // The offers made by Open are set aside and the fake's records emptied, so a test that looks
    // at sent sees just what its own bytes caused.
    opening_ = fake_->sent;
    fake_->sent.clear();
    fake_->sends.clear();
  }

  // Feeds the chunks one after another, taking the keys after each.
  std::string Keys(std::initializer_list<std::string> chunks) {
    // Draining after each chunk makes the split real: the link has used up "1\r" and has no key
    // left before "\n2" arrives, and must still remember the CR to drop the LF.
    std::string keys;
    for (const std::string& chunk : chunks) {
      fake_->Feed(chunk);
      while (link_->Available()) keys += static_cast<char>(link_->Receive());
    }
    return keys;
  }

  // Not owned: link_ holds the fake, and this pointer is good until link_ is replaced or
  // destroyed.
  FakeLink* fake_ = nullptr;
  std::unique_ptr<Link> link_;
  std::string opening_;
};

TEST_F(TelnetLinkTest, OffersEchoGoAheadAndBinaryInOneWrite) {
  // Four commands of three bytes each; the socket tests below count on these 12 bytes coming
  // first.
  EXPECT_EQ(opening_, Cmd(WILL, ECHO) + Cmd(WILL, SGA) + Cmd(WILL, BINARY) + Cmd(DO, BINARY));
}

TEST_F(TelnetLinkTest, KeysWithoutTheProtocol) {
  struct Row {
    const char* name;
    // The list does not own its strings. They live as long as the array `rows` that is initialised
    // with them; a copy of a Row kept longer would point at dead strings.
    std::initializer_list<std::string> chunks;
    std::string keys;
  };
  // Two 16-bit numbers, high byte first: 80 columns and 24 rows. The zero bytes belong to the
  // message and must not come out as keys.
  const std::string naws = std::string{IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE};
  const std::string ttype = std::string{IAC, SB, TTYPE, 0} + "XTERM" + std::string{IAC, SE};
  // Literals such as "\xff" "b" and "\0" "2" are split on purpose: joined, the b and the 2 would
  // be read as part of the escape. The overlong rows go well past the 16 KB: 8500 times "PG" is
  // 17,000 bytes, and the window size row has 80,000 in two chunks.
  const Row rows[] = {
      {"plain keys", {"pl"}, "pl"},
      {"doubled 255 is one byte", {std::string{'a', IAC, IAC, 'b'}}, "a\xff" "b"},
      {"doubled 255 split", {std::string{'a', IAC}, std::string{IAC, 'b'}}, "a\xff" "b"},
      {"CR NUL is one CR", {std::string("1\r\0" "2", 4)}, "1\r2"},
      {"CR LF is one CR", {"1\r\n2"}, "1\r2"},
      {"CR then LF in the next chunk", {"1\r", "\n2"}, "1\r2"},
      {"CR NUL split", {"1\r", std::string(1, '\0')}, "1\r"},
      {"two CRs stay two", {"\r\r"}, "\r\r"},
      {"LF alone stays", {"\n"}, "\n"},
      {"NUL alone stays", {std::string(1, '\0')}, std::string(1, '\0')},
      {"window size taken out", {"a" + Cmd(WILL, NAWS) + naws + "b"}, "ab"},
      {"window size split anywhere", {"a" + naws.substr(0, 4), naws.substr(4) + "b"}, "ab"},
      {"terminal type taken out", {Cmd(WILL, TTYPE) + ttype + "x"}, "x"},
      {"DO and DONT taken out", {Cmd(DO, ECHO) + "y" + Cmd(DONT, LINEMODE) + Cmd(DO, SGA)}, "y"},
      {"WONT taken out", {Cmd(WONT, BINARY) + "z"}, "z"},
      {"commands NOP and AYT taken out", {std::string{IAC, '\xf1', 'q', IAC, '\xf6'}}, "q"},
      {"ESC sequences pass", {"\x1b[A"}, "\x1b[A"},
      // libtelnet turns the rest of a subnegotiation past 16 KB into data.
      {"overlong subnegotiation dropped to its end", {std::string{IAC, SB, TTYPE} + Repeat("PG", 8500) + std::string{IAC, SE} + "x"}, "x"},
      {"overlong window size dropped to its end", {std::string{IAC, SB, NAWS} + Repeat("P", 40000), Repeat("L", 40000) + std::string{IAC, SE} + "y"}, "y"},
      {"broken subnegotiation dropped to its end", {std::string{IAC, SB, NAWS, 0, IAC, '\xf1', 'P', 0, 'G', IAC, SE} + "z"}, "z"},
      {"subnegotiation of an option 255", {std::string{IAC, SB, IAC, 'P', IAC, SE} + "w"}, "w"},
      {"negotiation of option 255, then SB as data", {std::string{IAC, WILL, IAC, SB} + "v"}, "\xfa" "v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    EXPECT_EQ(Keys(row.chunks), row.keys);
  }
}

// Keys are kept as a serial driver keeps type-ahead: the last 4 KB, the
// older dropped (each call parses 64 KB, so a few more come in as keys are
// taken); the protocol is still understood.
TEST_F(TelnetLinkTest, AFloodKeepsTheTypeAheadAndTheProtocolGoesOn) {
  // The command lies 100,000 bytes before the end, far outside the 4096 that are kept, so it is
  // answered only if the bytes are parsed before old keys are dropped.
  fake_->Feed(std::string(300000, 'x') + Cmd(DO, LINEMODE) + std::string(100000, 'x'));
  std::string keys;
  while (link_->Available()) keys += static_cast<char>(link_->Receive());
  EXPECT_GE(keys.size(), 4096u);
  EXPECT_LT(keys.size(), 4096u + 32);
  // No byte of the command has slipped in among the keys.
  EXPECT_EQ(keys.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(fake_->sent, Cmd(WONT, LINEMODE));
  // The buffer must be usable again after the flood, with nothing old in front of the new key.
  fake_->Feed("l");
  EXPECT_TRUE(link_->Available());
  EXPECT_EQ(link_->Receive(), 'l');
}

TEST_F(TelnetLinkTest, AnswersTheClientSensibly) {
  struct Row {
    const char* name;
    std::string from_client;
    std::string answer;
  };
  // DO ECHO, DO SGA and WILL BINARY confirm what Open offered or asked for. Replying to a
  // confirmation could set both sides answering each other for ever, hence the empty answers.
  const Row rows[] = {
      {"agreement to an offer needs no answer", Cmd(DO, ECHO) + Cmd(DO, SGA) + Cmd(WILL, BINARY), ""},
      {"window size accepted", Cmd(WILL, NAWS), Cmd(DO, NAWS)},
      {"terminal type refused", Cmd(WILL, TTYPE), Cmd(DONT, TTYPE)},
      {"line mode refused", Cmd(DO, LINEMODE), Cmd(WONT, LINEMODE)},
      {"the client echoing refused", Cmd(WILL, ECHO), Cmd(DONT, ECHO)},
      {"echo refused by the client: accepted, no reply loop", Cmd(DONT, ECHO), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    fake_->Feed(row.from_client);
    // Asking for a key is what makes the link read the fed bytes, so this has to come before the
    // look at sent. It also shows that a command alone yields no key.
    EXPECT_FALSE(link_->Available());
    EXPECT_EQ(fake_->sent, row.answer);
  }
}

TEST_F(TelnetLinkTest, Byte255IsDoubledAndNothingElseChanges) {
  std::string all;
  // An int counter, as a char could never reach 256. Byte 255 comes last, so its doubling shows as
  // one more \xff at the end; the CR at 13 gets no NUL or LF added.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  link_->Send(all.data(), all.size());
  EXPECT_EQ(fake_->sent, all + "\xff");
  EXPECT_EQ(fake_->sends.size(), 1u);  // one write for the whole text
}

TEST_F(TelnetLinkTest, FlushDropsTypedAheadKeysButStillAnswers) {
  // The command stands behind the keys: a flush that threw the raw bytes away would lose it, and
  // the client would wait for its answer.
  fake_->Feed("abc" + Cmd(DO, LINEMODE));
  link_->FlushInput();
  EXPECT_FALSE(link_->Available());
  EXPECT_EQ(fake_->sent, Cmd(WONT, LINEMODE));
}

TEST_F(TelnetLinkTest, CarrierAndLinesAreTheStreamsOwn) {
  EXPECT_FALSE(link_->CarrierLost());
  fake_->DropCarrier();
  EXPECT_TRUE(link_->CarrierLost());
  link_->SetDTR(false);
  ASSERT_EQ(fake_->dtr.size(), 1u);
  link_->Close();
  EXPECT_EQ(fake_->closes, 1);
}

// On a socket, lowering DTR (the sysop's hang-up) ends the connection.
TEST(TelnetSocketLink, DroppingDtrHangsUpTheCaller) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // One end serves as both input and output, as a socket handed to the door does.
  std::unique_ptr<Link> link = MakeTelnetLink(MakeStdioLink(pair[0], pair[0]));
  int status = 0;
  ASSERT_TRUE(link->Open(LinkSettings{}, status));
  char offers[12];
  // The offers are read away first, so that the next byte read is the "x".
  ASSERT_EQ(read(pair[1], offers, sizeof offers), 12);
  // Raising DTR must leave the connection up, which the arrival of the "x" proves.
  link->SetDTR(true);
  link->Send("x", 1);
  char byte = 0;
  ASSERT_EQ(read(pair[1], &byte, 1), 1);
  link->SetDTR(false);
  EXPECT_EQ(read(pair[1], &byte, 1), 0);  // the caller sees the end of the connection
  EXPECT_TRUE(link->CarrierLost());
  link->Close();
  close(pair[0]);
  close(pair[1]);
}

// A client that goes away is carrier loss, even in the middle of a command.
TEST(TelnetSocketLink, AClientGoneIsCarrierLoss) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::unique_ptr<Link> link = MakeTelnetLink(MakeStdioLink(pair[0], pair[0]));
  int status = 0;
  ASSERT_TRUE(link->Open(LinkSettings{}, status));
  // A key, then a window size message cut off after its first byte. The length is given because
  // the last byte is a NUL.
  ASSERT_EQ(write(pair[1], "k\xff\xfa\x1f\x00", 5), 5);
  close(pair[1]);
  usleep(10000);
  // The key sent before the client left is still delivered; the carrier is looked at once the
  // input is used up.
  EXPECT_TRUE(link->Available());
  EXPECT_EQ(link->Receive(), 'k');
  EXPECT_FALSE(link->Available());
  EXPECT_TRUE(link->CarrierLost());
  link->Close();
  close(pair[0]);
}

TEST(TelnetWanted, FollowsTheSocketUnlessTheSysopDecides) {
  // None of the sockets is connected: the kind of descriptor is enough for the choice.
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  int tcp6 = socket(AF_INET6, SOCK_STREAM, 0);
  int unix_stream = socket(AF_UNIX, SOCK_STREAM, 0);
  int pipe_fds[2];
  ASSERT_GE(tcp, 0);
  ASSERT_GE(tcp6, 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Row {
    const char* name;
    const char* setting;  // null: not set
    int fd;
    bool wanted;
  };
  const Row rows[] = {
      {"TCP socket", nullptr, tcp, true},       {"pipe", nullptr, pipe_fds[0], false},
      {"IPv6 TCP socket", nullptr, tcp6, true}, {"UNIX socket", nullptr, unix_stream, false},
      {"forced off", "off", tcp, false},        {"forced off by 0", "0", tcp, false},
      {"forced on", "ON", pipe_fds[0], true},   {"forced on by 1", "1", pipe_fds[0], true},
      {"unknown word: automatic", "maybe", tcp, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.setting != nullptr) {
      setenv("VPH_TELNET", row.setting, 1);
    } else {
      // Needed for the automatic rows, as the variable may be set by the row before or by the
      // shell that runs the tests.
      unsetenv("VPH_TELNET");
    }
    EXPECT_EQ(TelnetWanted(row.fd), row.wanted);
  }
  // The environment belongs to the whole process, so later tests must not inherit the last
  // setting.
  unsetenv("VPH_TELNET");
  close(tcp);
  close(tcp6);
  close(unix_stream);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace

namespace {

// A connected loopback TCP pair: [0] the door's end, [1] the caller's.
bool TcpPair(int pair[2]) {
  // The port is left at 0, so the system picks a free one and getsockname reads it back for the
  // connect.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  pair[1] = socket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accepting works in a single thread because the listening socket's queue
  // completes the connection.
  if (connect(pair[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  pair[0] = accept(listener, nullptr, nullptr);
  close(listener);
  return pair[0] >= 0;
}

TEST(TelnetSocketLink, NaglesDelayIsOffOnATcpConnection) {
  int pair[2];
  ASSERT_TRUE(TcpPair(pair));
  std::unique_ptr<Link> link = MakeTelnetStdioLink(pair[0], pair[0]);
  int status = 0;
  ASSERT_TRUE(link->Open(LinkSettings{}, status));
  // Starts at 0 so that a nonzero value can only come from getsockopt.
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(pair[0], IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  link->Close();
  close(pair[0]);
  close(pair[1]);
}

// A caller who does not read: a send gives up in time with part of the
// text taken, and the rest given again later goes out exactly once, 255
// doubled even where a doubling was cut in two.
TEST(TelnetSocketLink, ASendTheCallerDoesNotTakeReturnsAndResumesExactly) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Small buffers fill up soon, which forces the sends to stop part of the way.
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::unique_ptr<Link> link = MakeTelnetStdioLink(pair[0], pair[0]);
  int status = 0;
  ASSERT_TRUE(link->Open(LinkSettings{}, status));
  std::string text;
  // Each third byte is 255, beginning with the first: 33,334 of the 100,000. With their doublings
  // and the 12 bytes of offers the caller should receive 133,346 bytes, and cuts fall inside a
  // doubling often.
  for (int i = 0; i < 100000; ++i) text += static_cast<char>(i % 3 == 0 ? 0xff : 'a' + i % 26);
  // Holds the place of the offers, whose content is left out of the comparison below.
  std::string expected(12, '\0');
  for (char c : text) expected += c == '\xff' ? std::string(2, c) : std::string(1, c);
  std::size_t at = 0;
  int short_sends = 0;
  std::string wire;
  while (at < text.size()) {
    // The result counts bytes of the text and not bytes on the wire, so the next call starts at
    // the first byte not yet taken.
    const std::size_t n = link->SendSome(text.data() + at, text.size() - at, 5);
    at += n;
    if (at < text.size()) ++short_sends;
    char chunk[4000];  // the caller reads a little now and then
    // Sender and reader share one thread, so this read must never block.
    const ssize_t got = recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) wire.append(chunk, static_cast<std::size_t>(got));
  }
  link->Available();  // a half-sent doubling goes out with the next turn
  // Reads until the socket is empty, then lets the link push out what it still holds and waits up
  // to 100 ms for it. A poll that times out gives 0 and ends the loop.
  for (ssize_t got = 1; got > 0;) {
    char chunk[65536];
    got = recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) wire.append(chunk, static_cast<std::size_t>(got));
    if (got <= 0 && link->Available() == false) {
      pollfd p{pair[1], POLLIN, 0};
      got = poll(&p, 1, 100);
    }
  }
  // Proves that the buffers did fill; without short sends the test would say nothing about
  // resuming.
  EXPECT_GT(short_sends, 10);
  // Stops here on a wrong length, before substr(12) could throw on a short text.
  ASSERT_EQ(wire.size(), expected.size());
  EXPECT_EQ(wire.substr(12), expected.substr(12));
  link->Close();
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
