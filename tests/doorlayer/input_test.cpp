// Key input on fake devices: the local keyboard before the link, the hot-key
// prompt, flushing, and the link never asked in local mode.
#include <gtest/gtest.h>

#include <string>

#include "session/session.h"
#include "session_fixture.h"

namespace {

class InputTest : public DoorSessionTest {
 protected:
  // UART mode with the sysop's terminal; the caller is `caller()`.
  void StartUart() {
    devices().OneLinkForBoth();
    Start(TestMessages(), TestOptions(), 1);
    caller().sends.clear();
    caller().sent.clear();
  }
};

TEST_F(InputTest, PromptTakesOnlyItsHotKeys) {
  struct Case {
    const char* name;
    std::string caller_types;
    std::string local_types;
    std::string answer;
    std::string left_on_link;
    std::string hot_keys = "pl";
  } cases[] = {
      {"an x then an l gives L", "xl", "", "L", ""},
      {"lower case is accepted, answered in upper case", "p", "", "P", ""},
      {"the first hot key answers; the rest stays", "lp", "", "L", "p"},
      {"a local key answers too", "", "p", "P", ""},
      {"control keys may be hot keys", "\x03", "", "\x03", "", "\x03Q"},
      // One byte from the link, not the start of a two-byte extended key.
      {"a NUL from the link is a key of its own", std::string("\0l", 2), "", std::string(1, '\0'), "l",
       std::string("\0Q", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartUart();
    caller().FeedAt(Now() + 1500, c.caller_types);
    devices().keyboard.TypeAt(Now() + 1500, c.local_types);
    std::string keys = c.hot_keys;
    std::string answer;
    DoorPrompt("    What do you wish to do? ", keys, answer, 0);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(keys, c.answer);  // keys is left holding the answer
    EXPECT_EQ(caller().incoming, c.left_on_link);
    EXPECT_EQ(caller().sent, "    What do you wish to do? ");  // nothing echoed
  }
}

TEST_F(InputTest, PromptIsSentInPiecesOfTwelveEachFollowedByATick) {
  StartUart();
  caller().Feed("l");  // typed while the prompt is still going out
  std::string keys = "PL";
  std::string answer;
  const std::int64_t before = Now();
  DoorPrompt("    What do you wish to do? ", keys, answer, 0);
  EXPECT_EQ(caller().sends,
            (std::vector<std::string>{"    What do ", "you wish to ", "do? "}));
  EXPECT_EQ(answer, "L");
  EXPECT_EQ(Now(), before);  // answered as soon as the prompt was out, no wait
}

TEST_F(InputTest, PromptWithNoKeysOrInAnotherModeReturnsAtOnce) {
  StartUart();
  caller().Feed("x");
  std::string keys;
  std::string answer = "old";
  const std::int64_t before = Now();
  DoorPrompt("Press on: ", keys, answer, 0);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(caller().sent, "Press on: ");
  EXPECT_EQ(caller().incoming, "x");
  keys = "yn";
  DoorPrompt("Sure? ", keys, answer, 1);
  EXPECT_EQ(answer, "YN");
  EXPECT_EQ(keys, "YN");
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(caller().incoming, "x");
}

TEST_F(InputTest, ALocalArrowKeyIsReadAndDropped) {
  StartUart();
  devices().keyboard.PressExtended(72);  // up arrow
  devices().keyboard.Type("p");
  std::string keys = "PL";
  std::string answer;
  DoorPrompt("? ", keys, answer, 0);
  EXPECT_EQ(answer, "P");
  EXPECT_TRUE(devices().keyboard.keys.empty());
}

TEST_F(InputTest, GetKeyTakesTheLocalKeyBeforeTheCallersAndExtendedKeysAsTwoCharacters) {
  StartUart();
  caller().Feed("a");
  devices().keyboard.Type("b");
  devices().keyboard.PressExtended(80);
  EXPECT_EQ(DoorGetKey(), "b");
  EXPECT_EQ(DoorGetKey(), std::string("\0P", 2));
  EXPECT_EQ(DoorGetKey(), "a");
  EXPECT_EQ(DoorInkey(), "");
  EXPECT_FALSE(DoorKeyWaiting());
}

TEST_F(InputTest, GetKeyWaitsWithoutChangingCaseOrEchoing) {
  StartUart();
  caller().FeedAt(Now() + 10 * 1000, "q");
  EXPECT_EQ(DoorGetKey(), "q");
  EXPECT_EQ(caller().sent.find('q'), std::string::npos);
  // The wait slept through those ten seconds in steps of at most one second.
  EXPECT_GE(clock_.slept_ms(), 10 * 1000);
}

TEST_F(InputTest, FlushInputDropsWhatWasTypedAhead) {
  StartUart();
  caller().Feed("typed ahead");
  devices().keyboard.Type("xy");
  devices().keyboard.PressExtended(72);
  DoorFlushInput();
  EXPECT_EQ(caller().incoming, "");
  EXPECT_TRUE(devices().keyboard.keys.empty());
  EXPECT_FALSE(DoorKeyWaiting());
}

TEST_F(InputTest, LocalModeNeverAsksTheLink) {
  Start(TestMessages("0"), TestOptions());
  devices().fossil.receive_queries = 0;
  devices().keyboard.TypeAt(Now() + 3000, "z");
  std::string keys = "Z";
  std::string answer;
  DoorPrompt("? ", keys, answer, 0);
  EXPECT_EQ(answer, "Z");
  DoorFlushInput();
  EXPECT_EQ(DoorInkey(), "");
  EXPECT_EQ(devices().fossil.receive_queries, 0);
  EXPECT_EQ(devices().uart.receive_queries, 0);
  EXPECT_EQ(devices().fossil.flushes, 0);
}

TEST_F(InputTest, AnAltKeyIsNotInputForTheProgram) {
  StartUart();
  devices().keyboard.PressAlt(50);  // Alt-M: no sysop function, dropped
  devices().keyboard.Type("l");
  std::string keys = "L";
  std::string answer;
  DoorPrompt("? ", keys, answer, 0);
  EXPECT_EQ(answer, "L");
  EXPECT_TRUE(devices().keyboard.keys.empty());
}

}  // namespace
