// The scan, the payments and the jackpot steps in-process, on a fixture
// installation in a temporary directory, with the drawn numbers handed in.
// Lock conflicts are made with a second real file descriptor and waited out
// on the fake clock; a forked seller plays a node selling tickets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "books/draw_journal.h"
#include "console.h"
#include "error.h"
#include "fake_clock.h"
#include "fatal.h"
#include "fault.h"
#include "fault_env.h"
#include "file_io.h"
#include "host_files.h"
#include "ledger.h"
#include "lines.h"
#include "jackpot_change.h"
#include "records.h"
#include "run.h"
#include "scan.h"
#include "state.h"
#include "temp_dir.h"
#include "text.h"

namespace {

// Pauses that take no time and may act meanwhile, like a node that gives its
// lock back while the drawing waits.  The hook gets the number of the wait.
class HookedPause : public FakePauseKeys {
 public:
  using FakePauseKeys::FakePauseKeys;
  // The base class records the pause first, so the hook sees a count that starts at 1: a hook that
  // acts when `wait == 2` runs once exactly two pauses are in `waits`. The hook can't change the
  // key that is returned.
  bool WaitKey(std::int64_t ms) override {
    bool key = FakePauseKeys::WaitKey(ms);
    if (on_wait) on_wait(waits.size());
    return key;
  }
  // Empty means nothing happens during a pause. Hooks capture a test's locals by reference, so a
  // test clears this again before those locals go out of scope.
  std::function<void(std::size_t)> on_wait;
};

// Handed to the fatal handler in SetUp. It may not return, so it reports the error as a test
// failure first and then aborts the whole test program.
[[noreturn]] void NoAnnounce(const RunError& error) {
  ADD_FAILURE() << "fatal error: " << error.what();
  std::abort();
}

// 75 characters that begin and end with '-', since both i = 0 and i = 74 are even: 38 dashes and
// 37 equals signs between the two colour codes.
std::string Rule() {
  std::string rule = "`0";
  for (int i = 0; i < 75; ++i) rule += i % 2 == 0 ? '-' : '=';
  return rule + "`2";
}

// The eight lines of a prize message, CR LF ended.
std::string PrizeMessage(const std::string& class_line, const std::string& amount) {
  // The amount is the plain digits without a thousands separator ("50000"), unlike the next
  // jackpot in the roll-over news ("1,600"). The blank before the line end after "into" belongs to
  // the expected bytes.
  return "\r\n"
         "`b" + amount + "\r\n"
         "`%MESSAGE FROM VAREK!\r\n" +
         Rule() + "\r\n" +
         class_line + "\r\n"
         "`.  `2The Gods have touched you with luck and fortune!\r\n"
         "`.  `0" + amount + " `2gold pieces have been deposited into \r\n"
         "`.  `2your bank Account.\r\n";
}

std::string WinnerNews(const std::string& name, const std::string& class_line) {
  return "`.  `0" + name + " `2has won the Lottery!!\r\n" + class_line + "\r\n" + "`." +
         std::string(32, ' ') + "`2-`0=`2-`0=`2-`0=`2-\r\n";
}

const char kMail3[] = "  `2 You are a Winner 3 out of 6.";
const char kMail4[] = "  `2 You are a Winner 4 out of 6.";
const char kMail5[] = "  `2 You are a Winner 5 out of 6.";
// The text after "Winner" is the code "`2" followed by "6 out of 6", not a number 26; kNews6 is
// built the same way.
const char kMail6[] = "  `2 You are the Grand `0Prize Winner`26 out of 6.";
const char kNews3[] = "`2  Winning Ticket had 3 out of 6 Numbers.";
const char kNews4[] = "`2  Winning Ticket had 4 out of 6 Numbers.";
const char kNews5[] = "`2  Winning Ticket had 5 out of 6 Numbers.";
const char kNews6[] = "`%Grand Prize Winner:`26 out of 6 Numbers.";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Returns every name in the directory as a sorted set, so comparisons don't depend on directory
// order and a working copy left behind makes them fail.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each test gets its own host and data directories, a freshly reset g_draw and a jackpot of 800.
// Most tests call the scan or the jackpot steps directly and compare the exact bytes of the
// mailboxes, the news, GP.DAT and error.log.
class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(Host("").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Data("").c_str(), 0755), 0);
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);  // error.log goes here
    // g_draw is shared by all tests in the process, so it is reset before the settings below are
    // filled in; a grand prize flag left from an earlier test would otherwise steer SettleJackpot.
    ResetDrawRun();
    Config& config = g_draw.config;
    config.host_dir = Host("");
    config.data_dir = Data("");
    // Shares for 3, 4, 5 and 6 matches. They act as the digits behind a decimal point: of a
    // jackpot of 800, "10" pays 80 and "25" pays 200, while "100" is a tenth and not the whole.
    config.share = {"10", "25", "50", "100"};
    config.reset_value = "500";
    config.limit = "-1";
    config.rollover_mode = "*";
    // Set by hand because these tests don't call StartProgressLine; the terminal test at the end
    // does, and expects the same row.
    g_draw.progress_row = 7;
    ConsoleStartForTest(false);
    InstallFatalHandler(Program::kDraw, NoAnnounce);
    WriteFileBytes(Data(kJackpotFile), " 800\r\n");
  }

  void TearDown() override {
    RemoveFatalHandler();
    // Leaves the temporary directory before the TempDir member is destroyed, and gives the next
    // test a working directory that exists.
    ASSERT_EQ(chdir(old_cwd_), 0);
  }

  std::string Host(const std::string& name) const { return dir_ / ("host/" + name); }
  std::string Data(const std::string& name) const { return dir_ / ("data/" + name); }
  std::string ErrorLog() const { return dir_ / kErrorLog; }

  void Ticket(int player, const std::vector<std::string>& lines) {
    WriteFileBytes(Data(TicketName(player)), TextLines(lines));
  }

  // Runs the scan; returns what it showed, one progress message a line.
  std::string Scan(const DrawnNumbers& drawn) {
    // Only one stdout capture may be open at a time in googletest, so it is closed on an exception
    // too before the exception goes on; otherwise the next capture would abort the program.
    testing::internal::CaptureStdout();
    try {
      ScanTickets(drawn);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  // The same capture for any step. The rethrow matters to tests that expect the step to fail and
  // catch the RunError themselves.
  template <class Fn>
  std::string Shown(Fn&& step) {
    testing::internal::CaptureStdout();
    try {
      step();
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  // What the scan shows when only `shown` players hold tickets.
  static std::string ScanScreen(const std::vector<std::pair<int, std::string>>& shown) {
    std::string screen;
    // The scan visits the 150 players 0 to 149 in order and prints one line for a player without a
    // ticket. An entry in `shown` replaces that line, so its text has to bring its own line ends.
    for (int player = 0; player <= 149; ++player) {
      std::string lines = "No Ticket!\n";
      for (const auto& entry : shown) {
        if (entry.first == player) lines = entry.second;
      }
      screen += lines;
    }
    return screen;
  }

  static std::string Won(int player, const std::string& message) {
    return "Scanning Ticket:" + std::to_string(player) + "\n" + message +
           "\nWriting User Message!\nWriting to Todays Happenings\n";
  }

  TempDir dir_;
  FakeClock clock_;
  // Declared after clock_ because it is built on it; members are constructed in this order and
  // destroyed in reverse.
  HookedPause keys_{clock_};
  char old_cwd_[4096];
};

constexpr DrawnNumbers kOneToSix = {1, 2, 3, 4, 5, 6};

TEST_F(Drawing, WinnersOfEveryClassGetTheirMessageAndNews) {
  Config& config = g_draw.config;
  // On a jackpot of 1000 these pay 100, 50, 500 and 100: "1.5" counts as .1, the leading zero of
  // "05" is kept as .05, and "100" is .100.
  config.share = {"1.5", "05", "5", "100"};  // 0.1, 0.05, 0.5 and 0.1 of the jackpot
  WriteFileBytes(Data(kJackpotFile), " 1000\r\n");
  CreatePlayerFile(Data(kPlayerFile));
  // Player 7 is found in record 8 and player 99 in record 100. Players 12 and 52 have no record
  // here, so the news below names them from the built-in table.
  WritePlayerRecord(Data(kPlayerFile), 8, "Sir Lancelot", 7);
  WritePlayerRecord(Data(kPlayerFile), 100, "  Padded Name", 99);
  // The mailbox and the news already have contents, so the checks below also prove that the
  // drawing appends rather than replaces.
  WriteFileBytes(Host("mail7.DAT"), "earlier message\r\n");
  WriteFileBytes(Host(kNewsFile), "`2 Yesterday's news\r\n");

  Ticket(7, {"1", "2", "3", "9", "9", "9"});            // class 3
  Ticket(12, {"1", "2", "3", "4", "9", "9"});           // class 4, no mailbox yet
  Ticket(52, {" 1", " 2", " 3", " 4", " 5", " 9"});     // class 5, as Varek writes
  Ticket(99, {"1", "2", "3", "4", "5", "6"});           // grand prize
  Ticket(20, {"6", "5", "4", "3", "2", "1"});           // nothing

  std::string screen = Scan(kOneToSix);

  EXPECT_EQ(screen, ScanScreen({{7, Won(7, "Winner: 3 out of 6")},
                                {12, Won(12, "Winner: 4 out of 6")},
                                {20, "Scanning Ticket:20\nLooser!\n"},
                                {52, Won(52, "Winner: 5 out of 6")},
                                {99, Won(99, "Winner: Grand Prize")}}));
  EXPECT_EQ(ReadFileBytes(Host("mail7.DAT")), "earlier message\r\n" + PrizeMessage(kMail3, "100"));
  EXPECT_EQ(ReadFileBytes(Host("mail12.DAT")), PrizeMessage(kMail4, "50"));
  EXPECT_EQ(ReadFileBytes(Host("mail52.DAT")), PrizeMessage(kMail5, "500"));
  EXPECT_EQ(ReadFileBytes(Host("mail99.DAT")), PrizeMessage(kMail6, "100"));
  // News entries stand in player order, because each winner is paid as the scan reaches the
  // ticket. The blanks in front of "Padded Name" are gone.
  EXPECT_EQ(ReadFileBytes(Host(kNewsFile)),
            "`2 Yesterday's news\r\n" + WinnerNews("Sir Lancelot", kNews3) +
                WinnerNews("Violet", kNews4) + WinnerNews("Tam Orrel", kNews5) +
                WinnerNews("Padded Name", kNews6));
  // No working copy (mail7.7, LOGNOW.7, LOGNOW.MES ...) is left behind.
  EXPECT_EQ(Listing(Host("")), (std::set<std::string>{"LOGNOW.TXT", "mail7.DAT", "mail12.DAT",
                                                      "mail52.DAT", "mail99.DAT"}));
  EXPECT_EQ(Listing(Data("")), (std::set<std::string>{"GP.DAT", "PLAYER.VPH"}));
  EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), " 1000\r\n") << "prizes never reduce the jackpot";
  EXPECT_TRUE(g_draw.grand_prize);
  EXPECT_FALSE(PathExists(ErrorLog()));
}

TEST_F(Drawing, TwoGrandPrizesArePaidTheFullShareAndTheJackpotResetOnce) {
  g_draw.config.share[3] = "5";
  g_draw.config.reset_value = "0500";
  Ticket(3, {"1", "2", "3", "4", "5", "6"});
  Ticket(140, {"1", "2", "3", "4", "5", "6"});

  Scan(kOneToSix);
  // Has to follow the scan, which leaves the grand prize flag in g_draw; that flag makes this step
  // reset the jackpot instead of rolling it over.
  std::string settled = Shown([] { SettleJackpot(); });

  // Half of 800 for both winners. Had the first payment been taken off the jackpot, the second
  // would have been 200.
  EXPECT_EQ(ReadFileBytes(Host("mail3.DAT")), PrizeMessage(kMail6, "400"));
  EXPECT_EQ(ReadFileBytes(Host("mail140.DAT")), PrizeMessage(kMail6, "400"));
  EXPECT_EQ(settled, "Resetting Grand Prize\n");
  EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), "0500\r\n") << "line 9 exactly as read";
  EXPECT_EQ(ReadFileBytes(Host(kNewsFile)),
            WinnerNews("Wrink", kNews6) + WinnerNews(kNpcNameTable[140], kNews6))
      << "no news of a drawing without a grand prize";
}

TEST_F(Drawing, LargePrizesAndEmptySharesArePaidAsWorkedOut) {
  g_draw.config.share = {"5", "", "50", "100"};
  WriteFileBytes(Data(kJackpotFile), " 100000\r\n");
  Ticket(1, {"1", "2", "3", "0", "0", "0"});  // class 3: half of 100,000
  // An empty share is worth 0, yet the winner still gets a message and the ticket is still used
  // up.
  Ticket(2, {"1", "2", "3", "4", "0", "0"});  // class 4: empty share

  Scan(kOneToSix);

  EXPECT_EQ(ReadFileBytes(Host("mail1.DAT")), PrizeMessage(kMail3, "50000"));
  EXPECT_EQ(ReadFileBytes(Host("mail2.DAT")), PrizeMessage(kMail4, "0"));
  EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), " 100000\r\n");
  EXPECT_FALSE(PathExists(Data("TICKET.1")));
  EXPECT_FALSE(PathExists(Data("TICKET.2")));
}

TEST_F(Drawing, TicketsAreScoredPositionByPositionAsTheyAreWritten) {
  // Each row is scored on the digit at the same position. For the rounding row, 1.4, 2.5 and 3.5
  // become 1, 2 and 4 and match the first three drawn numbers; the three zeros miss the nines. In
  // the repeated-digit row positions 1, 3 and 5 match.
  struct Row {
    const char* name;
    DrawnNumbers drawn;
    std::vector<std::string> lines;
    const char* shown;
  } rows[] = {
      {"reversed matches nothing", kOneToSix, {"6", "5", "4", "3", "2", "1"}, "Looser!"},
      {"two is not enough", kOneToSix, {"1", "2", "9", "9", "9", "9"}, "Looser!"},
      {"three in front", kOneToSix, {"1", "2", "3", "9", "9", "9"}, "Winner: 3 out of 6"},
      {"five", kOneToSix, {"1", "2", "3", "4", "5", "9"}, "Winner: 5 out of 6"},
      {"repeated digits count per position", {7, 7, 7, 7, 7, 7}, {"7", "0", "7", "0", "7", "0"},
       "Winner: 3 out of 6"},
      {"a blank before the digit", kOneToSix, {" 1", " 2", " 3", " 4", "9", "9"},
       "Winner: 4 out of 6"},
      {"a letter scores as 0", {0, 0, 0, 5, 5, 5}, {"x", "Q", "?", "9", "9", "9"},
       "Winner: 3 out of 6"},
      {"values are rounded, halves to even", {1, 2, 4, 9, 9, 9}, {"1.4", "2.5", "3.5", "0", "0", "0"},
       "Winner: 3 out of 6"},
      {"only the first six fields count", kOneToSix, {"1", "2", "3", "4", "5", "6", "7", "8"},
       "Winner: Grand Prize"},
      {"a value beyond 9 never matches", {1, 2, 3, 4, 5, 6}, {"11", "12", "13", "4", "5", "6"},
       "Winner: 3 out of 6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Player 0 comes first in the scan, so the messages for this ticket open the captured screen.
    Ticket(0, row.lines);
    std::string screen = Scan(row.drawn);
    // "Scanning Ticket:0" and its line end take 18 characters, so a search from 18 finds the end
    // of the second message. That cuts off the payment messages and the other 149 players.
    EXPECT_EQ(screen.substr(0, screen.find('\n', 18) + 1),
              "Scanning Ticket:0\n" + std::string(row.shown) + "\n");
    EXPECT_FALSE(PathExists(Data("TICKET.0")));
  }
}

TEST_F(Drawing, TicketFileNamesAreFoundWithoutRegardToCase) {
  // Written directly because Ticket() would use the standard spelling of the name.
  WriteFileBytes(Data("ticket.5"), TextLines({"1", "2", "3", "9", "9", "9"}));
  Scan(kOneToSix);
  EXPECT_FALSE(PathExists(Data("ticket.5")));
  EXPECT_TRUE(PathExists(Host("mail5.DAT")));
}

TEST_F(Drawing, TicketsBeyond149AreNeverReadNorDeleted) {
  // Winning numbers make a wrong read visible: it would pay a prize, write a mailbox or set the
  // grand prize flag. "TICKET.1000" also guards against matching a name by its beginning.
  const std::string winning = TextLines({"1", "2", "3", "4", "5", "6"});
  for (const char* name : {"TICKET.150", "ticket.151", "TICKET.1000", "TICKET.-1"}) {
    WriteFileBytes(Data(name), winning);
  }
  std::string screen = Scan(kOneToSix);
  EXPECT_EQ(screen, ScanScreen({}));
  for (const char* name : {"TICKET.150", "ticket.151", "TICKET.1000", "TICKET.-1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(Data(name)), winning);
  }
  EXPECT_TRUE(Listing(Host("")).empty());
  EXPECT_FALSE(g_draw.grand_prize);
}

TEST_F(Drawing, BadTicketsAreLoggedAndDeletedWhileTheScanGoesOn) {
  Ticket(2, {"1", "2", "3", "4", "5"});                // five fields: 62
  Ticket(3, {"1", "2", "70000", "4", "5", "6"});       // beyond 16 bits: 6
  WriteFileBytes(Data("TICKET.4"), "  \r\n");          // nothing but blanks: 62
  Ticket(5, {"1", "2", "3", "9", "9", "9"});           // a winner after them

  std::string screen = Scan(kOneToSix);

  EXPECT_EQ(screen, ScanScreen({{2, "Scanning Ticket:2\nBad Ticket!\n"},
                                {3, "Scanning Ticket:3\nBad Ticket!\n"},
                                {4, "Scanning Ticket:4\nBad Ticket!\n"},
                                {5, Won(5, "Winner: 3 out of 6")}}));
  // The bad tickets are gone under their own names and under the name they are claimed by, so a
  // later scan can't meet them again.
  EXPECT_EQ(Listing(Data("")), (std::set<std::string>{"GP.DAT"}));
  EXPECT_EQ(ReadFileBytes(Host("mail5.DAT")), PrizeMessage(kMail3, "80"));

  std::vector<std::string> log = SplitLines(ReadFileBytes(ErrorLog()));
  // Three bad tickets at six lines a record. The winner, player 5, adds nothing to the log.
  ASSERT_EQ(log.size(), 18u);
  const std::vector<std::vector<std::string>> expected = {
      {"Error Code:  62   Input past end of file", "Ticket: TICKET.2  Player: 2  not scored, deleted"},
      {"Error Code:  6   Overflow", "Ticket: TICKET.3  Player: 3  not scored, deleted"},
      {"Error Code:  62   Input past end of file", "Ticket: TICKET.4  Player: 4  not scored, deleted"},
  };
  for (std::size_t record = 0; record < expected.size(); ++record) {
    SCOPED_TRACE("record " + std::to_string(record + 1));
    const std::size_t at = record * 6;
    EXPECT_EQ(log[at], "07-04-1995    00:00:00");  // the fake clock's date and time
    EXPECT_EQ(log[at + 1], expected[record][0]);
    EXPECT_EQ(log[at + 2], "Contact Technical Support");
    EXPECT_EQ(log[at + 3], "Program: VPHDRAW");
    EXPECT_EQ(log[at + 4], " ");
    EXPECT_EQ(log[at + 5], expected[record][1]);
  }
}

TEST_F(Drawing, ATicketRemovedBeforeItsDeletionIsLoggedAndTheScanGoesOn) {
  Ticket(4, {"1", "2", "3", "9", "9", "9"});
  Ticket(6, {"1", "2", "3", "4", "9", "9"});
  // The mailbox has to exist beforehand so that it can be opened and locked.
  WriteFileBytes(Host("mail4.DAT"), "");
  FileHandle node = OpenFile(Host("mail4.DAT"), OpenMode::kBytesShared);
  LockRange(node, 0, 0, true);
  // While the drawing waits for the mailbox, the ticket it works on vanishes.
  keys_.on_wait = [&](std::size_t) {
    // By the time a prize is paid the ticket has been moved to its claimed name, so that is the
    // file to remove. Closing the handle in the same hook gives the lock back, which is why one
    // pause is enough.
    std::remove(Data(ClaimedTicketName(4)).c_str());
    node.Close();
  };

  Scan(kOneToSix);

  keys_.on_wait = nullptr;
  EXPECT_EQ(keys_.waits, (std::vector<std::int64_t>{2000}));
  // The prize is already in the mailbox when the deletion finds no file, so player 4 keeps it; the
  // loss of the ticket is only logged.
  EXPECT_EQ(ReadFileBytes(Host("mail4.DAT")), PrizeMessage(kMail3, "80"));
  EXPECT_EQ(ReadFileBytes(Host("mail6.DAT")), PrizeMessage(kMail4, "200"));
  EXPECT_FALSE(PathExists(Data("TICKET.6")));
  std::vector<std::string> log = SplitLines(ReadFileBytes(ErrorLog()));
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1], "Error Code:  53   File not found");
  EXPECT_EQ(log[5], "Ticket: TICKET.4  Player: 4  gone before it was deleted");
}

TEST_F(Drawing, LocksHeldByOtherProgramsDuringAPaymentAreWaitedOut) {
  CreatePlayerFile(Data(kPlayerFile));
  // The four files a payment touches: the jackpot for the amount, the mailbox, the news, and the
  // player file for the name. Each is locked in its own round.
  const std::string files[] = {Data(kJackpotFile), Host("mail9.DAT"), Host(kNewsFile),
                               Data(kPlayerFile)};
  for (const std::string& locked : files) {
    SCOPED_TRACE(locked);
    // Mailbox and news are emptied for every round, so a message written twice after a retry would
    // show up in the exact comparisons below.
    WriteFileBytes(Host("mail9.DAT"), "");
    WriteFileBytes(Host(kNewsFile), "");
    Ticket(9, {"1", "2", "3", "9", "9", "9"});
    keys_.waits.clear();
    FileHandle node = OpenFile(locked, OpenMode::kBytesShared);
    LockRange(node, 0, 0, true);
    keys_.on_wait = [&](std::size_t wait) {
      if (wait == 2) node.Close();  // the node finishes after two pauses
    };

    Scan(kOneToSix);

    // Closing the handle in the second pause lets the next attempt succeed, hence two pauses of
    // 2000 ms and no third.
    EXPECT_EQ(keys_.waits, (std::vector<std::int64_t>{2000, 2000}));
    EXPECT_EQ(ReadFileBytes(Host("mail9.DAT")), PrizeMessage(kMail3, "80"));
    EXPECT_EQ(ReadFileBytes(Host(kNewsFile)), WinnerNews(kNpcNameTable[9], kNews3));
    EXPECT_FALSE(PathExists(Data("TICKET.9")));
    keys_.on_wait = nullptr;
  }
  EXPECT_FALSE(PathExists(ErrorLog()));
}

TEST_F(Drawing, TheNoWinnerStepRollsOverAndAnnouncesTheNextJackpot) {
  WriteFileBytes(Host(kNewsFile), "`2 Earlier\r\n");
  // No scan ran, so the grand prize flag is still clear from SetUp and the step takes the
  // roll-over branch: 800 doubled under mode "*" gives 1600.
  std::string shown = Shown([] { SettleJackpot(); });
  EXPECT_EQ(shown, "No Winners:Grand Prize x 2\n");
  EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), " 1600\r\n");
  EXPECT_EQ(ReadFileBytes(Host(kNewsFile)),
            "`2 Earlier\r\n"
            "`.  `2No one won the Lottery Grand Prize!!\r\n"
            "`2  Next Drawing is For `01,600`2 gold pieces.\r\n"
            "`." + std::string(32, ' ') + "`2-`0=`2-`0=`2-`0=`2-\r\n");
  EXPECT_EQ(Listing(Host("")), (std::set<std::string>{"LOGNOW.TXT"}));
}

// A lock on GP.DAT or on LOGNOW.TXT (the host game writing its news) during
// the roll-over is waited out, and the news is written once it is given back.
TEST_F(Drawing, ALockOnTheJackpotDuringTheRollOverIsWaitedOut) {
  for (const std::string& locked : {Data(kJackpotFile), Host(kNewsFile)}) {
    SCOPED_TRACE(locked);
    // Put back for each round, since the round before has doubled it.
    WriteFileBytes(Data(kJackpotFile), " 800\r\n");
    WriteFileBytes(Host(kNewsFile), "");
    keys_.waits.clear();
    // The fake clock's total keeps growing over both rounds, so only the difference from here is
    // compared with 2 x 2000 ms.
    const std::int64_t slept = clock_.slept_ms();
    FileHandle node = OpenFile(locked, OpenMode::kBytesShared);
    LockRange(node, 0, 0, true);
    keys_.on_wait = [&](std::size_t wait) {
      if (wait == 2) node.Close();
    };

    Shown([] { NoWinnerStep(); });
    keys_.on_wait = nullptr;

    EXPECT_EQ(keys_.waits, (std::vector<std::int64_t>{2000, 2000}));
    EXPECT_EQ(clock_.slept_ms() - slept, 4000);
    // With the news locked, a retry that repeated the whole step would have doubled the jackpot
    // twice, to 3200.
    EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), " 1600\r\n");
    EXPECT_EQ(Count(ReadFileBytes(Host(kNewsFile)), "Next Drawing is For `01,600"), 1u);
  }
  EXPECT_FALSE(PathExists(ErrorLog()));
}

// A ticket another program takes away between the existence test and the
// drawing's move of it: recorded, and the scan goes on with the next one.
TEST_F(Drawing, ATicketGoneBeforeItIsReadIsPassedOver) {
  Ticket(4, {"1", "2", "3", "9", "9", "9"});
  Ticket(6, {"1", "2", "3", "4", "9", "9"});
  const std::string taken = Data("TICKET.4");
  FaultEnv env;
  env.SetHook([&](FileChange change, const std::string& path) {
    // The hook runs ahead of the rename, so removing the ticket here makes the drawing's own move
    // fail, though its existence test had passed.
    if (change == FileChange::kRename && path == taken) std::remove(taken.c_str());
    return 0;
  });
  g_draw.config.env = &env;
  std::string screen = Scan(kOneToSix);
  // `env` is a local object while g_draw outlives the test, so the pointer is cleared before it
  // would dangle.
  g_draw.config.env = nullptr;
  EXPECT_EQ(screen, ScanScreen({{4, "Scanning Ticket:4\nBad Ticket!\n"},
                                {6, Won(6, "Winner: 4 out of 6")}}));
  EXPECT_FALSE(PathExists(Host("mail4.DAT")));
  EXPECT_EQ(ReadFileBytes(Host("mail6.DAT")), PrizeMessage(kMail4, "200"));
  std::vector<std::string> log = SplitLines(ReadFileBytes(ErrorLog()));
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[5], "Ticket: TICKET.4  Player: 4  gone before it was read");
}

TEST_F(Drawing, AnUnknownRollOverModeNeverWritesTheJackpot) {
  // Neither "*" nor "+", the two modes used in these tests. The error has to come before anything
  // is written: the jackpot keeps its 800 and no news file appears.
  g_draw.config.rollover_mode = "x";
  try {
    Shown([] { NoWinnerStep(); });
    ADD_FAILURE() << "the step went on";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kIllegalFunctionCall);
  }
  EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), " 800\r\n");
  EXPECT_FALSE(PathExists(Host(kNewsFile)));
}

// A node selling tickets as fast as it can, in a process of its own, while
// the drawing rolls the jackpot over again and again: the jackpot must end as
// the sum of every roll-over and every sale.
TEST_F(Drawing, SalesOnAnotherProcessDuringRollOversAreNeverLost) {
  Config& config = g_draw.config;
  // In this mode each roll-over adds the reset value, here 1000, while each sale adds 1. A sum
  // shows a lost update on either side, which doubling would hide.
  config.rollover_mode = "+";
  config.reset_value = "1000";
  const std::string jackpot = Data(kJackpotFile);
  WriteFileBytes(jackpot, " 0\r\n");

  // `ready` carries the seller's first sale, `stop` ends the seller when its write end is closed,
  // and `report` brings back the seller's three counters.
  int ready[2], stop[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t seller = fork();
  ASSERT_GE(seller, 0);
  if (seller == 0) {
    close(ready[0]);
    // Needed for the end signal: read() on stop[0] reports end of file only when no process holds
    // the write end open, and fork gave the seller a copy.
    close(stop[1]);
    close(report[0]);
    // While the drawing side is still running, read() now fails at once instead of blocking, so
    // the seller goes straight on to its next sale.
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    long result[3] = {0, 0, 0};  // sales, conflicts met, failures
    for (;;) {
      try {
        AddToJackpot(jackpot, "1");
        // Counts a sale only after AddToJackpot has returned, and announces just the first one.
        if (++result[0] == 1 && write(ready[1], "!", 1) != 1) _exit(3);
      } catch (const RunError& error) {
        ++result[error.code == kPermissionDenied ? 1 : 2];
        // A lock conflict means the sale didn't happen; it is counted and the loop tries again.
        // Any other error ends the selling.
        if (error.code != kPermissionDenied) break;
      }
      char byte;
      if (read(stop[0], &byte, 1) == 0) break;  // the drawing side is done
    }
    // _exit leaves without running the exit handlers or flushing the output buffers copied from
    // the parent, so the child can't print or finish the parent's test run.
    _exit(write(report[1], result, sizeof result) == sizeof result ? 0 : 3);
  }
  close(ready[1]);
  close(stop[0]);
  close(report[1]);
  char byte;
  // Waits for the first sale so that the roll-overs really overlap with selling. As the parent has
  // closed its copy of ready[1], a seller that dies early gives 0 here instead of a hang.
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the seller never sold";

  constexpr int kRollOvers = 300;
  testing::internal::CaptureStdout();
  int done = 0;
  for (; done < kRollOvers; ++done) {
    try {
      NoWinnerStep();
    } catch (const RunError& error) {
      ADD_FAILURE() << "roll-over " << done << ": " << error.what();
      break;
    }
  }
  testing::internal::GetCapturedStdout();
  // Ends the seller; its counters are read next and the process is collected after that.
  close(stop[1]);
  long result[3] = {0, 0, 0};
  ASSERT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
  int status = 0;
  ASSERT_EQ(waitpid(seller, &status, 0), seller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(done, kRollOvers);
  EXPECT_EQ(result[2], 0) << "the seller failed";
  EXPECT_GT(result[0], 0);
  // The jackpot started at 0, so 300 roll-overs and 5000 sales must leave 305000. Either side
  // writing back a stale value would leave less.
  EXPECT_EQ(ReadFileBytes(jackpot), NumberText(1000L * done + result[0]) + "\r\n")
      << result[0] << " sales, " << result[1] << " conflicts met by the seller, "
      << keys_.waits.size() << " by the drawing";
  RecordProperty("sales", static_cast<int>(result[0]));
  RecordProperty("drawing_waits", static_cast<int>(keys_.waits.size()));
}

// On a terminal the progress line is rewritten in place below "Drawing Lotto
// Numbers" (row 7), blanking each message's width first.
TEST_F(Drawing, OnATerminalTheProgressLineIsRewrittenInPlace) {
  const std::string program_dir = dir_ / "";
  WriteFileBytes(program_dir + kConfigFile,
                 TextLines({Host(""), Data(""), "", "100", "10", "25", "50", "100", "500", "-1", "*"}));
  Ticket(4, {"1", "2", "3", "9", "9", "9"});
  ConsoleStartForTest(true);
  std::string screen = Shown([&] {
    StartScreen();
    ReadDrawConfig(program_dir);
    ShowProgramTitle();
    StartProgressLine();
    ScanTickets(kOneToSix);
    SettleJackpot();
  });
  ConsoleStartForTest(false);

  // One message as the terminal gets it: cursor to row 7, column 1, blanks over the old text, back
  // to the same place, then the new text. `width` is the number of blanks.
  auto status = [](int width, const std::string& text) {
    return "\x1b[7;1H" + std::string(width, ' ') + "\n\x1b[7;1H" + text + "\n";
  };
  const std::string head =
      "\nVarek's Wager Den  Lotto Drawing Utility  v1.10\n\nReading Config File: Done!\n";
  std::string::size_type head_at = screen.find(head);
  // The heading has two blanks after "Den", so this search passes over it and finds the short
  // title.
  std::string::size_type title = screen.find("Varek's Wager Den v1.10\n");
  std::string::size_type drawing = screen.find("Drawing Lotto Numbers\n");
  ASSERT_NE(head_at, std::string::npos);
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(drawing, std::string::npos);
  const std::string colour_before_title = screen.substr(head_at + head.size(), title - head_at - head.size());
  // 24 is the length of the short title with its line end, so this is what stands between it and
  // the next text: the colour change.
  const std::string colour_after_title = screen.substr(title + 24, drawing - title - 24);
  EXPECT_EQ(colour_before_title.rfind("\x1b[", 0), 0u) << "light green before the short title";
  EXPECT_EQ(colour_after_title.rfind("\x1b[", 0), 0u) << "light cyan after it";
  EXPECT_NE(colour_before_title, colour_after_title);
  EXPECT_EQ(g_draw.progress_row, 7);
  std::string expected_progress;
  for (int player = 0; player <= 149; ++player) {
    if (player == 4) {
      // The scanning message blanks 25 columns, the others 28, which is exactly the length of
      // "Writing to Todays Happenings".
      expected_progress += status(25, "Scanning Ticket:4") + status(28, "Winner: 3 out of 6") +
                           status(28, "Writing User Message!") +
                           status(28, "Writing to Todays Happenings");
    } else {
      expected_progress += status(28, "No Ticket!");
    }
  }
  expected_progress += status(28, "No Winners:Grand Prize x 2");
  // Skips the 22 characters of "Drawing Lotto Numbers" and its line end; everything after that
  // must be progress messages and nothing else.
  EXPECT_EQ(screen.substr(drawing + 22), expected_progress);
}

}  // namespace
