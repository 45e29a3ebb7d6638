// The booth over telnet, whole programs: `hostgame serve` on a loopback port,
// VPH on each connection, Debian's telnet client in a pty or a raw TCP caller.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lines.h"
#include "pty_program.h"
#include "served_booth.h"
#include "temp_dir.h"

namespace {

const std::string kIac = "\xff";
std::string Cmd(char verb, char option) { return kIac + verb + option; }
constexpr char DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa', SE = '\xf0';
constexpr char TTYPE = 24, NAWS = 31;

// What came after offset from.
std::string After(const std::string& all, std::size_t from) { return all.substr(std::min(from, all.size())); }

TEST(TelnetBooth, DebianTelnetBuysAndTheClientsNegotiationNeverActsAsKeys) {
  ServedBooth booth({{5, "Seth Able", 1500}, {12, "Violet", 900}});
  ASSERT_NE(booth.port(), 0);
  const std::string port = std::to_string(booth.port());
  {
    // The window is 80 x 76: its NAWS report carries the bytes 'P' and 'L',
    // both hot keys of the booth.
    PtyProgram telnet("telnet", {"127.0.0.1", port}, {}, 76, 80);
    ASSERT_TRUE(telnet.WaitFor("Play as player number: ")) << telnet.output;
    telnet.Type("5\r");
    ASSERT_TRUE(telnet.WaitFor("What do you wish to do? ")) << telnet.output;
    const std::size_t at_booth = telnet.output.size();
    // The client's own negotiation from its command prompt: it offers its
    // window size (the door accepts, so the client sends it), its terminal
    // type (refused), and DO and DONT of option 76, an "L" in the stream.
    for (const char* command : {"send will naws", "send will 24", "send do 76", "send dont 76"}) {
      SCOPED_TRACE(command);
      const std::size_t from = telnet.output.size();
      telnet.Type("\x1d");
      ASSERT_TRUE(telnet.WaitFor("telnet> ", 3000, from));
      telnet.Type(std::string(command) + "\r");
      telnet.Drain(200);
    }
    telnet.Drain(400);
    EXPECT_EQ(After(telnet.output, at_booth).find("Whadya Choose"), std::string::npos);
    EXPECT_EQ(After(telnet.output, at_booth).find("Current Jackpot"), std::string::npos);

    telnet.Type("p");
    ASSERT_TRUE(telnet.WaitFor("Whadya Choose"));
    telnet.Type("g");
    ASSERT_TRUE(telnet.WaitFor("Press a key to Continue"));
    telnet.Type("\r");
    ASSERT_TRUE(telnet.WaitFor("Current Jackpot is worth"));
    ASSERT_TRUE(telnet.WaitFor("Goodbye.", 8000));
    EXPECT_NE(telnet.output.find("1,100"), std::string::npos);
    EXPECT_NE(telnet.output.find("-- Mail for Seth Able (player 5)"), std::string::npos);
    EXPECT_NE(telnet.output.find("charged to the bank: 100 gold"), std::string::npos);
    EXPECT_NE(telnet.output.find("Thank you for your purchase."), std::string::npos);
    EXPECT_TRUE(telnet.WaitFor("Connection closed by foreign host."));
  }
  EXPECT_EQ(booth.Bank(5), 1400);
  EXPECT_TRUE(PathExists(booth.Data("TICKET.5")));
  {
    PtyProgram telnet("telnet", {"127.0.0.1", port}, {});
    ASSERT_TRUE(telnet.WaitFor("Play as player number: "));
    telnet.Type("12\r");
    ASSERT_TRUE(telnet.WaitFor("What do you wish to do? "));
    telnet.Type("l");
    ASSERT_TRUE(telnet.WaitFor("Current Jackpot is worth"));
    ASSERT_TRUE(telnet.WaitFor("Goodbye.", 8000));
    EXPECT_NE(telnet.output.find("1,100"), std::string::npos);
    EXPECT_EQ(telnet.output.find("-- Mail for"), std::string::npos);
  }
  booth.Stop();
  EXPECT_EQ(booth.Bank(12), 900);
  EXPECT_FALSE(PathExists(booth.Data("TICKET.12")));
  EXPECT_EQ(ReadFileBytes(booth.Data("GP.DAT")), " 1100\r\n");
}

TEST(TelnetBooth, RawCallerSeesTheProtocolHandledByTheDoor) {
  ServedBooth booth({{7, "Yv\xff" "e Lane", 800}});
  Caller caller(booth.port());
  ASSERT_TRUE(caller.WaitFor("Play as player number: "));
  caller.Send(std::string("7\r\0", 3));
  ASSERT_TRUE(caller.WaitFor("What do you wish to do? "));
  const std::size_t door_start = caller.received.find("\r\nYou walk into Varek's Wager Den...");
  ASSERT_NE(door_start, std::string::npos);
  // The door's own offers, first thing on its line.
  EXPECT_EQ(After(caller.received, door_start).find(Cmd(WILL, 1) + Cmd(WILL, 3) + Cmd(WILL, 0) + Cmd(DO, 0)),
            std::string("\r\nYou walk into Varek's Wager Den...\r\n").size());

  // Negotiation full of hot keys: window size 80 x 76 ('P', 'L'), a terminal
  // type "LP", DO/DONT/WILL/WONT of options 'L' and 'P', a NOP.
  const std::size_t at_booth = caller.received.size();
  caller.Send(Cmd(WILL, NAWS) + kIac + SB + NAWS + '\0' + 'P' + '\0' + 'L' + kIac + SE);
  caller.Send(Cmd(WILL, TTYPE) + kIac + SB + TTYPE + '\0' + "LP" + kIac + SE);
  caller.Send(Cmd(DO, 'L') + Cmd(DONT, 'P') + Cmd(WONT, 'L') + Cmd(WILL, 'P') + kIac + '\xf1');
  struct Row {
    const char* name;
    std::string answer;
  };
  const Row rows[] = {
      {"window size accepted", Cmd(DO, NAWS)},
      {"terminal type refused", Cmd(DONT, TTYPE)},
      {"option L refused", Cmd(WONT, 'L')},
      {"option P refused", Cmd(DONT, 'P')},
  };
  // Each answer is waited for (a loaded machine answers late), then a little
  // longer, in case a hot key leaked and the door went on.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(caller.WaitFor(row.answer, 8000, at_booth));
  }
  caller.Drain(600);
  const std::string answers = After(caller.received, at_booth);
  EXPECT_EQ(answers.find("Whadya Choose"), std::string::npos);
  EXPECT_EQ(answers.find("Current Jackpot"), std::string::npos);

  caller.Send("p");
  ASSERT_TRUE(caller.WaitFor("Whadya Choose"));
  // Byte 255 of the name goes out doubled, by the door and by the stand-in.
  EXPECT_NE(caller.received.find("Hi Yv\xff\xff" "e Lane,"), std::string::npos);
  EXPECT_EQ(caller.received.find("Yv\xff" "e"), std::string::npos);
  caller.Send("g");
  ASSERT_TRUE(caller.WaitFor("Press a key to Continue"));
  caller.Send("\r\n");
  ASSERT_TRUE(caller.WaitFor("Goodbye."));
  EXPECT_NE(caller.received.find("-- Mail for Yv\xff\xff" "e Lane (player 7)"), std::string::npos);
  EXPECT_TRUE(caller.WaitClosed());
  booth.Stop();
  EXPECT_EQ(booth.Bank(7), 700);
}

TEST(TelnetBooth, TwentyCallersBuyAtOnce) {
  constexpr int kCallers = 20;
  std::vector<StandInPlayer> players;
  for (int i = 0; i < kCallers; ++i) players.push_back({i * 7, "Buyer " + std::to_string(i), 1000});
  // Every caller of the test comes from this machine's one address.
  ServedBooth booth(players, {"--max-per-address", std::to_string(kCallers)});
  // Everybody is connected before anybody plays, so each holds a node of its own.
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<Caller>(booth.port()));
    ASSERT_TRUE(callers.back()->WaitFor("Play as player number: "));
  }
  std::vector<std::thread> threads;
  std::vector<int> done(kCallers, 0);
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] { done[i] = callers[i]->BuyAsPlayer(players[i].number) ? 1 : 0; });
  for (std::thread& t : threads) t.join();
  booth.Stop();
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(players[i].name);
    EXPECT_EQ(done[i], 1) << callers[i]->received;
    EXPECT_EQ(booth.Bank(players[i].number), 900);
    EXPECT_TRUE(PathExists(booth.Data("TICKET." + std::to_string(players[i].number))));
    EXPECT_EQ(ReadFileBytes(booth.Host("mail" + std::to_string(players[i].number) + ".DAT")), "");
  }
  EXPECT_EQ(ReadFileBytes(booth.Data("GP.DAT")), " 3000\r\n");
  // Nodes 1 to 20, each drop file written back for its own player.
  std::set<std::string> seen;
  for (int node = 1; node <= kCallers; ++node) {
    SCOPED_TRACE(node);
    const std::vector<std::string> drop = SplitLines(ReadFileBytes(booth.Host("INFO." + std::to_string(node))));
    ASSERT_EQ(drop.size(), 14u);
    seen.insert(drop[0] + " " + drop[5]);
  }
  for (const StandInPlayer& p : players) EXPECT_EQ(seen.count(std::to_string(p.number) + " " + p.name), 1u);
}

}  // namespace
