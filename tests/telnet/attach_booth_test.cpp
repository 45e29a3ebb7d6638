// The sysop attached to nodes served over telnet, whole programs: VPHATTACH
// in a pty watching a FOSSIL-mode VPH that the stand-in runs for a TCP caller.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty_program.h"
#include "served_booth.h"
#include "temp_dir.h"
#include "vt_screen.h"
#include "signal_child.h"

namespace {

class Sysop : public PtyProgram {
 public:
  Sysop(const ServedBooth& booth, int node)
      : PtyProgram(VPHATTACH_PATH, {std::to_string(node)}, {{"VPH_ATTACH_DIR", booth.AttachDir()}}) {}
  // An Alt key as a terminal sends it: ESC and the letter at once.
  void Alt(char letter) {
    Type(std::string("\x1b") + letter);
    Drain(150);
  }
};

// A caller connected and standing at the booth's menu as player.
void AtTheBooth(Caller& caller, int player) {
  ASSERT_TRUE(caller.WaitFor("Play as player number: "));
  caller.Send(std::to_string(player) + "\r");
  ASSERT_TRUE(caller.WaitFor("What do you wish to do? "));
}

TEST(AttachBooth, TheSysopWatchesChatsAndDetachesWhileTheSessionGoesOn) {
  ServedBooth booth({{5, "Seth Able", 1500}});
  Caller caller(booth.port());
  AtTheBooth(caller, 5);

  Sysop sysop(booth, 1);
  ASSERT_TRUE(sysop.WaitFor("Ctrl-] to detach")) << sysop.output;
  ASSERT_TRUE(sysop.WaitForShown("What do you wish to do?")) << sysop.output;
  EXPECT_TRUE(sysop.WaitForShown("(Fossil)"));  // the status rows come along

  sysop.Alt('c');
  ASSERT_TRUE(caller.WaitFor("Sysop Chat Mode Entered..."));
  ASSERT_TRUE(caller.WaitFor("Hello Seth Able, this is the Sysop."));
  ASSERT_TRUE(sysop.WaitForShown("ESC to End Chat Mode"));
  std::size_t from = caller.received.size();
  sysop.Type("hi caller\r");
  EXPECT_TRUE(caller.WaitFor("hi caller\r\n", 5000, from));

  // CR LF and CR NUL from the caller are one CR each: one new line.
  from = caller.received.size();
  caller.Send(std::string("ab\r\ncd\r\0ef", 10));
  EXPECT_TRUE(caller.WaitFor("ab\r\ncd\r\nef", 5000, from)) << caller.received.substr(from);
  EXPECT_TRUE(sysop.WaitForShown("ab cd ef"));

  sysop.Type("\x1b");  // ESC alone ends the chat
  sysop.Drain(300);
  EXPECT_TRUE(caller.WaitFor("Sysop Chat Mode Ended."));

  // No shell for a sysop attached to a FOSSIL node: it would be the caller's.
  sysop.Alt('j');
  EXPECT_TRUE(sysop.WaitForShown("No shell while attached to a FOSSIL node"));
  caller.Drain(200);
  EXPECT_EQ(caller.received.find("shelled"), std::string::npos);

  sysop.Type("\x1d");
  EXPECT_EQ(sysop.Exit(), 0);
  EXPECT_NE(sysop.output.find("Detached from node 1; the session goes on."), std::string::npos);

  caller.Send("l");
  EXPECT_TRUE(caller.WaitFor("Current Jackpot is worth"));
  EXPECT_TRUE(caller.WaitFor("Goodbye."));
  EXPECT_TRUE(caller.WaitClosed());
}

// The caller's bytes without the telnet commands (IAC ...) among them.
std::string WithoutTelnet(const std::string& bytes) {
  const char kIac = '\xff';
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kIac) {
      text += bytes[i];
    } else if (i + 1 < bytes.size() && bytes[i + 1] == kIac) {
      text += bytes[++i];
    } else if (i + 1 < bytes.size() && bytes[i + 1] == '\xfa') {  // SB ... IAC SE
      const std::size_t end = bytes.find("\xff\xf0", i + 2);
      i = end == std::string::npos ? bytes.size() : end + 1;
    } else if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xfb) {
      i += 2;  // WILL, WONT, DO, DONT and the option
    } else {
      ++i;
    }
  }
  return text;
}

// A telnet caller on a VT-style terminal (xterm, tmux) sees the chat start at
// the top of a cleared screen, as a BBS client shows it: the booth is gone.
TEST(AttachBooth, TheChatStartsAtTheTopOfAVtTerminal) {
  ServedBooth booth({{5, "Seth Able", 1500}});
  Caller caller(booth.port());
  AtTheBooth(caller, 5);
  Sysop sysop(booth, 1);
  ASSERT_TRUE(sysop.WaitForShown("What do you wish to do?")) << sysop.output;
  const std::size_t from = caller.received.size();
  sysop.Alt('c');
  ASSERT_TRUE(caller.WaitFor("Hello Seth Able, this is the Sysop.\r\n", 8000, from));
  VtScreen screen;
  screen.Feed(WithoutTelnet(caller.received));
  std::vector<std::string> expected(25);
  expected[2] = "Sysop Chat Mode Entered...";
  expected[4] = "Hello Seth Able, this is the Sysop.";
  EXPECT_EQ(screen.Rows(), expected);
  sysop.Type("\x1b");
  EXPECT_TRUE(caller.WaitFor("Sysop Chat Mode Ended."));
  sysop.Type("\x1d");
  EXPECT_EQ(sysop.Exit(), 0);
}

TEST(AttachBooth, AltHHangsUpTheWatchedNodeOnly) {
  ServedBooth booth({{5, "Seth Able", 1500}, {12, "Violet", 900}});
  Caller first(booth.port());
  AtTheBooth(first, 5);
  Caller second(booth.port());
  AtTheBooth(second, 12);

  {
    PtyProgram list(VPHATTACH_PATH, {}, {{"VPH_ATTACH_DIR", booth.AttachDir()}});
    EXPECT_TRUE(list.WaitFor("Nodes that can be attached: 1 2")) << list.output;
  }
  Sysop sysop(booth, 2);
  ASSERT_TRUE(sysop.WaitForShown("What do you wish to do?"));
  sysop.Alt('h');
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(second.received.find("Goodbye."), std::string::npos);  // the line was dropped
  EXPECT_EQ(sysop.Exit(), 0);
  EXPECT_NE(sysop.output.find("The session on node 2 has ended."), std::string::npos);

  first.Send("l");
  EXPECT_TRUE(first.WaitFor("Goodbye."));
  booth.Stop();
  EXPECT_EQ(booth.Bank(5), 1500);
  EXPECT_EQ(booth.Bank(12), 900);
}

TEST(AttachBooth, ADoorKilledOnANodeDoesNotBlockItsNextSession) {
  ServedBooth booth({{5, "Seth Able", 1500}, {12, "Violet", 900}});
  {
    Caller doomed(booth.port());
    AtTheBooth(doomed, 5);
    const pid_t door = std::atoi(ReadFileBytes(booth.AttachDir() + "/node1.lock").c_str());
    ASSERT_GT(door, 0);
    ASSERT_EQ(SignalChild(door, SIGKILL), 0);
    EXPECT_TRUE(doomed.WaitClosed());
  }
  ASSERT_TRUE(booth.WaitForLog("Node 1: the caller left"));  // node 1 is free again
  EXPECT_TRUE(PathExists(booth.AttachDir() + "/node1.sock"));  // left behind by the killed door

  Caller next(booth.port());
  AtTheBooth(next, 12);
  Sysop sysop(booth, 1);
  ASSERT_TRUE(sysop.WaitForShown("What do you wish to do?")) << sysop.output;
  EXPECT_TRUE(sysop.WaitForShown("Violet"));
  sysop.Type("\x1d");
  EXPECT_EQ(sysop.Exit(), 0);
  next.Send("l");
  EXPECT_TRUE(next.WaitFor("Goodbye."));
}

}  // namespace
