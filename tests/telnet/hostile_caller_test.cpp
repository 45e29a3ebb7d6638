// The served booth against callers who do not play fair: floods of keys,
// overlong and broken subnegotiations, a command split across the stand-in's
// hand-over, callers who never read, Ctrl-C at the server's terminal.  Whole
// programs: `hostgame serve` on a loopback port, the real VPH on each call.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty_program.h"
#include "resident_memory.h"
#include "served_booth.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kIac = "\xff";
constexpr char SB = '\xfa', SE = '\xf0', WILL = '\xfb';
constexpr char TTYPE = 24, NAWS = 31;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}


// Picks player number and waits for the booth's menu.
bool AtTheBooth(Caller& caller, int number) {
  if (!caller.WaitFor("Play as player number: ")) return false;
  caller.Send(std::to_string(number) + "\r\n");
  return caller.WaitFor("What do you wish to do? ");
}

// "l" at the booth: the leaving scene, the goodbye, the connection closed.
void LeavesWithL(Caller& caller) {
  const std::size_t from = caller.received.size();
  caller.Send("l");
  EXPECT_TRUE(caller.WaitFor("Current Jackpot is worth", 8000, from)) << caller.received.substr(from);
  EXPECT_TRUE(caller.WaitFor("Goodbye.", 8000, from));
  EXPECT_TRUE(caller.WaitClosed());
}

// A stream of keys as fast as the connection takes them, for seconds; the
// output is read meanwhile.  The number of bytes sent.
long long Flood(Caller& caller, double seconds) {
  const std::string flood(65536, 'x');
  long long sent = 0;
  for (const auto start = Clock::now(); SecondsSince(start) < seconds && !caller.closed;) {
    sent += static_cast<long long>(caller.SendNow(flood));
    caller.WaitFor("\x01never", 1, caller.received.size());
  }
  return sent;
}

// A flood of a fixed size, sent as fast as the door takes it (the door's
// reading is what lets it through), the output read meanwhile; the door's
// largest resident memory while it came.  safety_seconds only ends a door
// that stopped reading altogether.
long long FloodOf(Caller& caller, long long bytes, pid_t door, long& most_kb, double safety_seconds) {
  const std::string chunk(65536, 'x');
  long long sent = 0;
  most_kb = 0;
  for (const auto start = Clock::now(); sent < bytes && !caller.closed && SecondsSince(start) < safety_seconds;) {
    sent += static_cast<long long>(caller.SendNow(chunk.substr(0, static_cast<std::size_t>(
                                                     std::min<long long>(bytes - sent, 65536)))));
    caller.WaitFor("\x01never", 1, caller.received.size());
    if ((sent & ((1 << 20) - 1)) < 65536) most_kb = std::max(most_kb, ResidentKb(door));
  }
  return sent;
}

TEST(HostileCaller, AFloodAtTheBoothKeepsTheDoorsMemoryFlatAndLStillLeaves) {
  ServedBooth booth({{5, "Seth Able", 1500}});
  Caller caller(booth.port());
  ASSERT_TRUE(AtTheBooth(caller, 5));
  const pid_t door = booth.DoorPid();
  ASSERT_GT(door, 0);
  const long before = ResidentKb(door);
  constexpr long long kFlood = 16ll << 20;
  long most = 0;
  const long long sent = FloodOf(caller, kFlood, door, most, 120.0);
  ASSERT_EQ(sent, kFlood) << "the door stopped taking the flood";
  const long after = ResidentKb(door);
  EXPECT_LT(std::max(most, after) - before, 2048)
      << "VPH resident " << before << " kB before " << sent << " bytes of flood, at most " << most
      << " kB during it, " << after << " kB after";
  caller.Drain(100);
  const auto typed = Clock::now();
  LeavesWithL(caller);
  EXPECT_LT(SecondsSince(typed), 4.0);
  booth.Stop();
  EXPECT_FALSE(PathExists(booth.Data("TICKET.5")));
  EXPECT_EQ(booth.Bank(5), 1500);
}

TEST(HostileCaller, NoTelnetCommandBuysATicket) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  std::string pg;
  for (int i = 0; i < 8500; ++i) pg += "PG";
  // Every command in its proper form: the two-byte ones, the four
  // negotiations of each option, a subnegotiation of each option full of
  // hot keys (and a doubled 255).
  std::string every;
  for (int c = 236; c < 250; ++c) every += kIac + static_cast<char>(c);
  for (int verb = 251; verb <= 254; ++verb)
    for (int option = 0; option < 256; ++option) every += kIac + static_cast<char>(verb) + static_cast<char>(option);
  for (int option = 0; option < 256; ++option)
    every += kIac + SB + static_cast<char>(option) + "PLG" + kIac + kIac + "PL" + kIac + SE;
  const Row rows[] = {
      {"every command and option", every},
      {"terminal type of 17 KB", kIac + WILL + TTYPE + kIac + SB + TTYPE + pg + kIac + SE},
      {"window size of 17 KB", kIac + WILL + NAWS + kIac + SB + NAWS + pg + kIac + SE},
      {"a stray IAC inside", kIac + SB + NAWS + '\0' + kIac + '\xf1' + "P" + '\0' + "G" + kIac + SE},
  };
  ServedBooth booth({{5, "Seth Able", 1500}, {6, "Violet", 1500}, {7, "Turgon", 1500}, {8, "Bonnie", 1500}});
  // The rows play side by side, a caller and a node each.
  std::vector<std::thread> callers;
  int number = 5;
  for (const Row& row : rows) {
    callers.emplace_back([&booth, &row, number] {
      SCOPED_TRACE(row.name);
      Caller caller(booth.port());
      ASSERT_TRUE(AtTheBooth(caller, number));
      const std::size_t from = caller.received.size();
      caller.Send(row.bytes);
      caller.Drain(800);
      EXPECT_EQ(caller.received.find("Whadya Choose", from), std::string::npos);
      LeavesWithL(caller);
    });
    ++number;
  }
  for (std::thread& t : callers) t.join();
  booth.Stop();
  for (int n : {5, 6, 7, 8}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(PathExists(booth.Data("TICKET." + std::to_string(n))));
    EXPECT_EQ(booth.Bank(n), 1500);
  }
  EXPECT_EQ(ReadFileBytes(booth.Data("GP.DAT")), " 1000\r\n");
}

// The stand-in reads the number line and hands the connection to VPH: a
// command begun with the line ends in the door's parser, and what was typed
// after the line reaches the door.
TEST(HostileCaller, NothingIsLostOrMisreadAtTheHandOver) {
  ServedBooth booth({{5, "Seth Able", 1500}, {9, "Violet", 1500}});
  {
    SCOPED_TRACE("a window size split across the hand-over");
    Caller caller(booth.port());
    ASSERT_TRUE(caller.WaitFor("Play as player number: "));
    caller.Send("5\r" + kIac + SB + NAWS + '\0');
    ASSERT_TRUE(caller.WaitFor("What do you wish to do? "));
    const std::size_t from = caller.received.size();
    caller.Send(std::string("P\0G", 3) + kIac + SE);
    caller.Drain(800);
    EXPECT_EQ(caller.received.find("Whadya Choose", from), std::string::npos);
    LeavesWithL(caller);
  }
  {
    SCOPED_TRACE("keys typed with the number line");
    Caller caller(booth.port());
    ASSERT_TRUE(caller.WaitFor("Play as player number: "));
    caller.Send("9\r\nl");
    EXPECT_TRUE(caller.WaitFor("Current Jackpot is worth"));
    EXPECT_TRUE(caller.WaitFor("Goodbye."));
    EXPECT_TRUE(caller.WaitClosed());
  }
  booth.Stop();
  EXPECT_FALSE(PathExists(booth.Data("TICKET.5")));
  EXPECT_FALSE(PathExists(booth.Data("TICKET.9")));
}

// The stand-in's menu lets a caller go after the pick wait even while the
// caller streams keys, or echoes pile up that the caller never reads.
TEST(HostileCaller, TheMenuLetsAFloodingOrANonReadingCallerGoInTime) {
  ServedBooth booth({{5, "Seth Able", 1500}}, {"--pick-wait", "2"});
  {
    SCOPED_TRACE("a flood of keys");
    Caller caller(booth.port());
    ASSERT_TRUE(caller.WaitFor("Play as player number: "));
    const auto start = Clock::now();
    Flood(caller, 6.0);
    EXPECT_TRUE(caller.WaitClosed(2000));
    EXPECT_LT(SecondsSince(start), 5.0);
  }
  {
    SCOPED_TRACE("a caller who never reads the echoes");
    Caller caller(booth.port());
    ASSERT_TRUE(caller.WaitFor("Play as player number: "));
    ASSERT_TRUE(booth.WaitForLog("Node 1: a caller connected"));
    const auto start = Clock::now();
    std::string typing;
    for (int i = 0; i < 4096; ++i) typing += "1\x7f";
    while (SecondsSince(start) < 2.5) caller.SendNow(typing);
    EXPECT_TRUE(booth.WaitForLog("Node 1: the caller left", 3000))
        << "menu child still there after " << SecondsSince(start) << " s";
  }
}

// Ctrl-C at the server's terminal stops the server, not the visits: each
// is played to its end.
TEST(HostileCaller, CtrlCAtTheServersTerminalEndsNoVisit) {
  ServedBooth booth({{5, "Seth Able", 1500}});
  PtyProgram server(HOSTGAME_PATH, {booth.Prog(""), "serve", "0"}, {});
  ASSERT_TRUE(server.WaitFor("(Ctrl-C stops)")) << server.output;
  const std::size_t at = server.output.find(" port ");
  ASSERT_NE(at, std::string::npos);
  Caller caller(std::atoi(server.output.c_str() + at + 6));
  ASSERT_TRUE(AtTheBooth(caller, 5));
  server.Type("\x03");
  server.Drain(500);
  const std::size_t from = caller.received.size();
  caller.Send("p");
  ASSERT_TRUE(caller.WaitFor("Whadya Choose", 8000, from)) << caller.received.substr(from);
  caller.Send("g");
  ASSERT_TRUE(caller.WaitFor("Press a key to Continue"));
  caller.Send(" ");
  EXPECT_TRUE(caller.WaitFor("Goodbye."));
  EXPECT_TRUE(caller.WaitClosed());
  EXPECT_EQ(server.Exit(8000), 0);
  EXPECT_TRUE(PathExists(booth.Data("TICKET.5")));
}

// Connections held open past the caps: each address gets its share, a
// caller over a cap is told the server is full and let go at once, and a
// caller from another address still gets the booth, or the plain refusal
// while every place is taken by callers who typed, and a place again once
// one is free.
TEST(HostileCaller, ConnectionsHeldPastTheCapsLeaveACallerTheBoothOrAPlainRefusal) {
  ServedBooth booth({{5, "Seth Able", 1500}, {6, "Violet", 1500}},
                    {"--max-callers", "3", "--max-per-address", "2"});
  std::vector<std::unique_ptr<Caller>> held;
  for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<Caller>(booth.port(), "127.0.0.1", "127.0.0.2"));
  int menus = 0, refused = 0;
  for (auto& caller : held) {
    ASSERT_TRUE(caller->WaitFor("\n", 8000)) << caller->received;
    if (caller->WaitFor("Play as player number: ", 2000)) {
      ++menus;
      EXPECT_FALSE(caller->closed);
    } else {
      ++refused;
      EXPECT_NE(caller->received.find("The server is full for your address (2 callers at once from one address). "
                                      "Please call again later.\r\n"),
                std::string::npos)
          << caller->received;
      EXPECT_TRUE(caller->WaitClosed(2000));
    }
  }
  EXPECT_EQ(menus, 2);
  EXPECT_EQ(refused, 4);
  EXPECT_TRUE(booth.WaitForLog("A caller from 127.0.0.2 refused: The server is full for your address "
                               "(2 callers at once from one address).",
                               2000));

  // Those who typed keep their places (a silent one would make room).
  for (auto& caller : held) {
    if (caller->closed) continue;
    caller->Send("9");
    EXPECT_TRUE(caller->WaitFor("number: 9"));
  }
  // Another address: the booth, the third and last place.
  Caller player(booth.port());
  ASSERT_TRUE(AtTheBooth(player, 5)) << player.received;
  {
    Caller late(booth.port(), "127.0.0.1", "127.0.0.3");
    EXPECT_TRUE(late.WaitClosed(4000));
    EXPECT_EQ(late.received, "\r\nThe server is full (3 callers at once). Please call again later.\r\n");
  }
  LeavesWithL(player);
  ASSERT_TRUE(booth.WaitForLog("Node 3: the caller left"));
  Caller next(booth.port(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(AtTheBooth(next, 6)) << next.received;
  LeavesWithL(next);
}

// A caller who types nothing at the menu is let go after the quiet wait,
// long before the pick wait, and told why; one who types keeps the place.
TEST(HostileCaller, ASilentCallerAtTheMenuIsLetGoAfterTheQuietWait) {
  ServedBooth booth({{5, "Seth Able", 1500}}, {"--quiet-wait", "1"});
  Caller silent(booth.port());
  Caller typing(booth.port());
  ASSERT_TRUE(silent.WaitFor("Play as player number: "));
  ASSERT_TRUE(typing.WaitFor("Play as player number: "));
  const auto start = Clock::now();
  while (SecondsSince(start) < 2.5 && !typing.closed) {
    typing.Send("9\x7f");
    typing.Drain(300);
  }
  EXPECT_TRUE(silent.WaitClosed(8000));
  EXPECT_NE(silent.received.find("No key for 1 second: goodbye.\r\n"), std::string::npos) << silent.received;
  EXPECT_FALSE(typing.closed);
  typing.Send("5\r\n");
  EXPECT_TRUE(typing.WaitFor("What do you wish to do? ")) << typing.received;
  LeavesWithL(typing);
}

// At a full server the caller who has typed nothing for longest, and for a
// second at least, makes room for a new caller and is told so; one who typed
// keeps the place, and with every place held by callers who typed the new
// one is refused.
TEST(HostileCaller, AtAFullServerASilentCallerMakesRoomForANewOne) {
  ServedBooth booth({{5, "Seth Able", 1500}}, {"--max-callers", "2"});
  Caller silent(booth.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(silent.WaitFor("Play as player number: "));
  Caller typing(booth.port(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(typing.WaitFor("Play as player number: "));
  typing.Send("9");
  ASSERT_TRUE(typing.WaitFor("number: 9"));
  const auto start = Clock::now();
  while (SecondsSince(start) < 1.2) typing.Drain(100);
  typing.Send("\x7f");
  Caller player(booth.port());
  ASSERT_TRUE(AtTheBooth(player, 5)) << player.received;
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_NE(silent.received.find("The server is full, and you typed nothing: your place goes to another caller."),
            std::string::npos)
      << silent.received;
  EXPECT_FALSE(typing.closed);
  {
    Caller late(booth.port(), "127.0.0.1", "127.0.0.4");
    EXPECT_TRUE(late.WaitClosed());
    EXPECT_NE(late.received.find("The server is full (2 callers at once)."), std::string::npos);
  }
  LeavesWithL(player);
}

TEST(HostileCaller, AnIpv6CallerGetsTelnetMode) {
  ServedBooth booth({{5, "Seth Able", 1500}}, {"--address", "::1"});
  ASSERT_NE(booth.port(), 0);
  Caller caller(booth.port(), "::1");
  ASSERT_TRUE(AtTheBooth(caller, 5));
  // The door's own offers, first thing on its line: it speaks telnet.
  EXPECT_NE(caller.received.find("Den...\r\n\xff\xfb\x01\xff\xfb\x03"), std::string::npos);
  LeavesWithL(caller);
}

}  // namespace
