// The sysop's functions on fake devices: the Alt-keys with options 12 and 14,
// the chat (speakers, word wrap, backspace, ESC, the clock stopped for the
// time field) and the shell (the interpreter chosen, the terminal handed over
// and taken back, the caller's typed-ahead keys kept).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "session/session.h"
#include "session_fixture.h"
#include "temp_dir.h"

namespace {

constexpr std::uint8_t kAltR = 19, kAltX = 45, kAltH = 35, kAltJ = 36, kAltC = 46;
constexpr std::uint8_t kAltMinus = 130, kAltEquals = 131;
constexpr std::int64_t kStart = 786006;  // a whole second's first tick

// Sets an environment variable for its lifetime (unset: nullptr).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class SysopTest : public DoorSessionTest {
 protected:
  // UART mode with the sysop's terminal, the caller on `caller()`.
  void StartUart(DoorOptions options = TestOptions()) {
    devices().OneLinkForBoth();
    AtTick(kStart);
    Start(TestMessages(), options, 1);
    caller().sends.clear();
    caller().sent.clear();
  }
  // The door program's options: exit keys and time keys off after DoorInit.
  static DoorOptions DoorProgramOptions() {
    DoorOptions options = TestOptions();
    options[kOptionExitKeys - 1] = 0;
    options[kOptionTimeKeys - 1] = 0;
    return options;
  }
  bool PollEnds() {
    try {
      SysopKeyPoll();
    } catch (const DoorExited&) {
      return true;
    }
    return false;
  }
  // What the caller was sent after the chat's opening texts.
  std::string ChatText() {
    const std::string& sent = caller().sent;
    const std::string opening = "Hello caller\r\n";
    const auto at = sent.find(opening);
    if (at == std::string::npos) return "";
    std::string text = sent.substr(at + opening.size());
    const auto end = text.find("Chat ended\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
  }
  FakeKeyboard& keyboard() { return devices().keyboard; }
};

TEST_F(SysopTest, AltKeysAndTheirOptions) {
  struct Case {
    const char* name;
    std::uint8_t scan;
    std::int16_t option12, option14;
    bool ends;
    bool hangs_up;
    const char* field;  // the time field 100 ticks into the call
  } cases[] = {
      {"Alt-R with option 12", kAltR, 1, 1, true, false, nullptr},
      {"Alt-X with option 12", kAltX, 1, 1, true, false, nullptr},
      {"Alt-R, door program's options", kAltR, 0, 0, false, false, " 30 min. "},
      {"Alt-X, door program's options", kAltX, 0, 0, false, false, " 30 min. "},
      {"Alt-H hangs up whatever the options", kAltH, 0, 0, true, true, nullptr},
      {"Alt-minus with option 14", kAltMinus, 0, 1, false, false, " 29 min. "},
      {"Alt-minus without", kAltMinus, 0, 0, false, false, " 30 min. "},
      {"Alt-equals with option 14", kAltEquals, 0, 1, false, false, " 31 min. "},
      {"Alt-equals without", kAltEquals, 0, 0, false, false, " 30 min. "},
      {"another Alt-key is dropped", 50, 1, 1, false, false, " 30 min. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DoorOptions options = TestOptions();
    options[kOptionExitKeys - 1] = c.option12;
    options[kOptionTimeKeys - 1] = c.option14;
    StartUart(options);
    AtTick(kStart + 100);
    keyboard().PressAlt(c.scan);
    EXPECT_EQ(PollEnds(), c.ends);
    EXPECT_TRUE(keyboard().keys.empty());
    EXPECT_EQ(caller().dtr.size(), c.hangs_up ? 2u : 0u);
    if (c.hangs_up) {
      EXPECT_TRUE(Showed(25, 1, "Hanging up"));
    }
    if (c.field != nullptr) {
      DoorSupervise(0);
      EXPECT_EQ(ScreenRow(25, 72, 80), c.field);
    }
    EXPECT_EQ(caller().is_open, !c.ends);
  }
}

TEST_F(SysopTest, TimeKeysActOnlyWhileTheClockRuns) {
  StartUart();
  AtTick(kStart + 100);
  DoorSetOption(kOptionClockRunning, 0);
  keyboard().PressAlt(kAltMinus);
  SysopKeyPoll();
  DoorSetOption(kOptionClockRunning, 1);
  DoorSupervise(0);
  EXPECT_EQ(ScreenRow(25, 72, 80), " 30 min. ");
}

TEST_F(SysopTest, OrdinaryKeysStayForTheProgram) {
  StartUart();
  keyboard().Type("a");
  keyboard().PressAlt(kAltR);  // behind an ordinary key: not read by this poll
  SysopKeyPoll();
  EXPECT_EQ(keyboard().keys.size(), 2u);
  EXPECT_EQ(DoorInkey(), "a");
}

// ---- Chat -----------------------------------------------------------------

TEST_F(SysopTest, ChatBetweenSysopAndCaller) {
  StartUart();
  const std::int64_t t = Now();
  keyboard().PressAlt(kAltC);
  keyboard().Type("zz");  // typed before the chat began: flushed with the rest
  caller().Feed("old");
  keyboard().TypeAt(t + 1000, "hi\r");
  caller().FeedAt(t + 3000, "yo\x1b!");
  keyboard().TypeAt(t + 5000, "\x1b");
  SysopKeyPoll();
  EXPECT_EQ(caller().sent.find("Chat begins\r\n"), 0u);
  EXPECT_EQ(caller().sent.find("ESC ends"), std::string::npos);  // local screen only
  EXPECT_EQ(ChatText(), "<S>hi\r\n<C>yo!<S>");  // the ESC is the sysop's turn
  EXPECT_NE(caller().sent.find("Chat ended\r\n"), std::string::npos);
  EXPECT_EQ(SessionOption(kOptionChatRunning), 0);
  EXPECT_TRUE(keyboard().keys.empty());
  // The chat's texts on the sysop's screen too, the hint among them.
  EXPECT_TRUE(Showed(1, 1, "Chat begins"));
  EXPECT_TRUE(Showed(2, 1, "ESC endsHello caller"));
}

// The chat opens with a form feed, which clears a BBS client's screen but is
// a line feed to a VT-style terminal: an ANSI caller gets the ANSI clear and
// home right behind it (as DoorCls sends them), on both screens; plain text
// and AVATAR keep the form feed alone.  Any other form feed goes the same way.
TEST_F(SysopTest, AFormFeedToAnAnsiCallerComesWithTheAnsiClear) {
  const std::string clear = "\x1b[0m\x1b[2J\x1b[H";
  struct Case {
    const char* name;
    const char* emulation;
    std::string opening;  // what the caller is sent first
    std::string other;    // DoorPrint of "a\fb" after the chat
  } cases[] = {
      {"ANSI", "1", "\f" + clear + "\r\n\r\nChat begins\r\n", "a\f" + clear + "b"},
      {"plain text", "0", "\f\r\n\r\nChat begins\r\n", "a\fb"},
      {"AVATAR", "2", "\f\r\n\r\nChat begins\r\n", "a\fb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    devices().OneLinkForBoth();
    AtTick(kStart);
    DoorMessages messages = TestMessages("1", c.emulation);
    messages[kMessageChatOpening - 1] = "\f\r\n\r\nChat begins";  // as the door program's
    Start(messages, TestOptions(), 1);
    DoorPrint("the booth\r\nits menu ");
    caller().sent.clear();
    keyboard().PressAlt(kAltC);
    keyboard().TypeAt(Now() + 1000, "\x1b");
    SysopKeyPoll();
    EXPECT_EQ(caller().sent.rfind(c.opening, 0), 0u) << caller().sent;
    EXPECT_EQ(ScreenRow(3).rfind("Chat begins", 0), 0u) << "the sysop's screen as ever";
    EXPECT_EQ(ScreenRow(1).find("the booth"), std::string::npos);
    caller().sent.clear();
    DoorPrint("a\fb");
    EXPECT_EQ(caller().sent, c.other);
    EXPECT_EQ(ScreenRow(1, 1, 1), "b");
  }
}

TEST_F(SysopTest, ChatCases) {
  const std::string a70(70, 'a');
  const std::string b9(9, 'b');
  const std::string erase8 = [] {
    std::string e;
    for (int i = 0; i < 8; ++i) e += "\b \b";
    return e;
  }();
  struct Case {
    const char* name;
    std::string sysop;   // typed by the sysop once the chat runs
    std::string caller;  // typed by the caller in the same pass
    std::string expected;
  } cases[] = {
      {"same pass: the sysop's key is taken, the caller's lost", "s", "c", "<S>s"},
      {"backspace on an empty line does nothing", "\b", "", "<S>"},
      {"backspace erases one character", "xy\b", "", "<S>xy\b \b"},
      {"DEL, a terminal's backspace, erases one too", "xy\x7f", "", "<S>xy\b \b"},
      {"DEL from the caller likewise", "", "xy\x7f", "<C>xy\b \b<S>"},  // then the sysop's ESC
      {"80 characters with a blank: the word moves down", a70 + " " + b9,
       "", "<S>" + a70 + " " + std::string(8, 'b') + erase8 + "\r\n" + b9},
      {"80 characters without a blank: the 80th printed as is",
       std::string(80, 'a') + "c", "", "<S>" + std::string(80, 'a') + "c"},
      // The word without a blank starts the next line afresh: the words after
      // it wrap at their own 80th character.
      {"an 80-character word, then words that wrap again",
       std::string(80, 'a') + std::string(70, 'b') + " " + b9, "",
       "<S>" + std::string(80, 'a') + std::string(70, 'b') + " " + std::string(8, 'b') + erase8 +
           "\r\n" + b9},
      {"a blank as the 80th character starts a new line", std::string(79, 'a') + " d", "",
       "<S>" + std::string(79, 'a') + "\r\nd"},
      {"carriage return starts a new line", "a\rb", "", "<S>a\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartUart();
    const std::int64_t t = Now();
    keyboard().PressAlt(kAltC);
    keyboard().TypeAt(t + 1000, c.sysop);
    caller().FeedAt(t + 1000, c.caller);
    keyboard().TypeAt(t + 2000, "\x1b");
    SysopKeyPoll();
    EXPECT_EQ(ChatText(), c.expected);
    EXPECT_EQ(caller().incoming, "");
  }
}

TEST_F(SysopTest, AltKeysDuringAChat) {
  struct Case {
    const char* name;
    std::uint8_t scan;
    bool ends;
  } cases[] = {
      {"Alt-C does nothing", kAltC, false},
      {"Alt-X does nothing with the door program's options", kAltX, false},
      {"another Alt-key takes no character", 50, false},
      {"Alt-H hangs up", kAltH, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartUart(DoorProgramOptions());
    const std::int64_t t = Now();
    keyboard().PressAlt(kAltC);
    keyboard().PressAltAt(t + 1000, c.scan);
    keyboard().PressAltAt(t + 1000, c.scan);  // held: a second one queued behind
    keyboard().TypeAt(t + 2000, "k\x1b");
    EXPECT_EQ(PollEnds(), c.ends);
    if (c.ends) {
      EXPECT_EQ(caller().dtr, (std::vector<bool>{false, true}));
      continue;
    }
    EXPECT_EQ(ChatText(), "<S>k");
    EXPECT_EQ(SendsHolding("Chat begins"), 1);
    EXPECT_EQ(SendsHolding("Chat ended"), 1);
    EXPECT_TRUE(caller().is_open);
  }
}

TEST_F(SysopTest, ChatStopsTheTimeFieldAndTheMinutesStillCount) {
  StartUart();
  AtTick(kStart + 5 * 1092 + 100);
  DoorSupervise(0);
  EXPECT_EQ(ScreenRow(25, 72, 80), " 25 min. ");
  const std::int64_t t = Now();
  keyboard().PressAlt(kAltC);
  keyboard().TypeAt(t + 3 * 60 * 1000, "\x1b");  // three minutes of chat
  SysopKeyPoll();
  EXPECT_TRUE(Showed(25, 72, " Paused  "));  // cut at column 80
  EXPECT_EQ(ScreenRow(25, 72, 80), " 25 min. ");
  EXPECT_EQ(SessionOption(kOptionClockRunning), 1);
  EXPECT_EQ(DoorTimeLeft(), 22);
}

// A chat runs no supervision tick between keys: its wait must not wake for
// a limit that only a tick would act on (the time limit falling in a chat was
// due at once, for ever).  The limit ends the call at the chat's end.
TEST_F(SysopTest, AChatPastTheTimeLimitStillSleeps) {
  StartUart();
  AtTick(kStart + 32742 - 546);  // 30 seconds left
  keyboard().PressAlt(kAltC);
  keyboard().TypeAt(Now() + 40 * 1000, "\x1b");
  clock_.idle_waits.clear();
  EXPECT_THROW(SysopKeyPoll(), DoorExited);
  ASSERT_FALSE(clock_.idle_waits.empty());
  EXPECT_LE(clock_.idle_waits.size(), 42u);  // the UART's carrier, once a second
  for (std::int64_t wait : clock_.idle_waits) EXPECT_GT(wait, 0);
  EXPECT_NE(caller().sent.find("Time is up."), std::string::npos);
}

TEST_F(SysopTest, AnIdleChatSleepsBetweenPasses) {
  StartUart();
  keyboard().PressAlt(kAltC);
  keyboard().TypeAt(Now() + 60 * 1000, "\x1b");
  caller().carrier_queries = 0;
  SysopKeyPoll();
  // One pass (one carrier check) a second or so, the rest asleep.
  EXPECT_GE(clock_.slept_ms(), 59 * 1000);
  EXPECT_LT(caller().carrier_queries, 3 * 61);
}

TEST_F(SysopTest, CarrierLossDuringAChatEndsTheSession) {
  StartUart();
  keyboard().PressAlt(kAltC);
  caller().DropCarrierAt(Now() + 4000);
  EXPECT_TRUE(PollEnds());
  EXPECT_TRUE(Showed(25, 1, "Carrier lost"));
  EXPECT_EQ(SendsHolding("Chat ended"), 0);
}

TEST_F(SysopTest, TheEndOfAChatRestartsTheInactivityCount) {
  StartUart();
  const std::int64_t t = Now();
  keyboard().PressAltAt(t + 80 * 1000, kAltC);
  keyboard().TypeAt(t + 140 * 1000, "\x1b");
  caller().FeedAt(t + 200 * 1000, "k");  // 60 seconds after the chat
  DoorWaitKey();
  EXPECT_EQ(DoorInkey(), "k");
  EXPECT_EQ(SendsHolding("Are you there?"), 0);
}

// ---- Shell ----------------------------------------------------------------

class ShellTest : public SysopTest {
 protected:
  // A script that writes a file and exits.
  std::string Script(const std::string& name, const std::string& writes) {
    const std::string path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\necho ran > '" << writes << "'\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  TempDir dir_;
};

TEST_F(ShellTest, TheInterpreterChosen) {
  const std::string comspec = Script("comspec.sh", dir_ / "by-comspec");
  const std::string shell = Script("shell.sh", dir_ / "by-shell");
  struct Case {
    const char* name;
    const char* comspec;
    const char* shell;
    std::string written;
  } cases[] = {
      {"COMSPEC first", comspec.c_str(), shell.c_str(), "by-comspec"},
      {"else SHELL", nullptr, shell.c_str(), "by-shell"},
      {"an empty COMSPEC counts as none", "", shell.c_str(), "by-shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir_ / "by-comspec").c_str());
    std::remove((dir_ / "by-shell").c_str());
    ScopedEnv a("COMSPEC", c.comspec);
    ScopedEnv b("SHELL", c.shell);
    Restart();
    StartUart();
    keyboard().PressAlt(kAltJ);
    SysopKeyPoll();
    EXPECT_TRUE(std::ifstream(dir_ / c.written).good());
  }
}

TEST_F(ShellTest, TerminalHandedOverAndTakenBackTheCallersKeysKept) {
  ScopedEnv a("COMSPEC", nullptr);
  ScopedEnv b("SHELL", Script("shell.sh", dir_ / "ran").c_str());
  StartUart();
  caller().Feed("p");  // typed ahead by the caller
  const int opens = devices().display.opens;
  const int closes = devices().display.closes;
  keyboard().PressAlt(kAltJ);
  SysopKeyPoll();
  EXPECT_TRUE(std::ifstream(dir_ / "ran").good());
  EXPECT_EQ(devices().display.closes, closes + 1);
  EXPECT_EQ(devices().display.opens, opens + 1);
  EXPECT_TRUE(devices().display.is_open);
  EXPECT_EQ(caller().sent, "\r\nShelled out\r\n\r\nBack again\r\n\r\n");
  EXPECT_TRUE(Showed(2, 1, "Shell here"));
  // Status rows redrawn, cursor back at the top, the typed-ahead key kept.
  EXPECT_EQ(ScreenRow(25, 1, 12), " Jane Caller");
  EXPECT_EQ(ScreenRow(2, 1, 10), "Back again");  // from row 1, after a line end
  std::string keys = "PL";
  std::string answer;
  DoorPrompt("? ", keys, answer, 0);
  EXPECT_EQ(answer, "P");
}

TEST_F(ShellTest, AShellThatCannotStartIsExplainedAndTheDoorGoesOn) {
  ScopedEnv a("COMSPEC", "/no/such/shell");
  StartUart();
  keyboard().PressAlt(kAltJ);
  SysopKeyPoll();
  EXPECT_TRUE(Showed(5, 1, "Cannot start the shell: /no/such/shell: No such file or directory"));
  EXPECT_EQ(caller().sent, "\r\nShelled out\r\n\r\nBack again\r\n\r\n");
  EXPECT_TRUE(caller().is_open);
  EXPECT_TRUE(devices().display.is_open);
}

TEST_F(ShellTest, CarrierLostAroundTheShellEndsTheSessionAfterIt) {
  ScopedEnv a("COMSPEC", Script("shell.sh", dir_ / "ran").c_str());
  StartUart();
  caller().DropCarrier();
  keyboard().PressAlt(kAltJ);
  EXPECT_TRUE(PollEnds());
  EXPECT_TRUE(std::ifstream(dir_ / "ran").good());
  EXPECT_TRUE(Showed(25, 1, "Carrier lost"));
}

TEST_F(ShellTest, TheInactivityCountRestartsAfterTheShell) {
  ScopedEnv a("COMSPEC", Script("shell.sh", dir_ / "ran").c_str());
  StartUart();
  const std::int64_t t = Now();
  keyboard().PressAltAt(t + 100 * 1000, kAltJ);
  caller().FeedAt(t + 150 * 1000, "k");  // 50 seconds after the shell
  DoorWaitKey();
  EXPECT_EQ(DoorInkey(), "k");
  EXPECT_EQ(SendsHolding("Idle too long."), 0);
}

}  // namespace
