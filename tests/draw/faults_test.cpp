// Whole drawings (DrawingRun with the drawn numbers handed in) in forked
// children, made to fail or killed at chosen file operations through the
// fault seam, each followed by a clean drawing; then the money is counted.
// Over both runs every winning ticket is paid exactly once, or at most once
// with the doubt in error.log; the jackpot is settled once per drawing that
// scanned; old mail and news are kept; the exit statuses say what happened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "fake_clock.h"
#include "fatal.h"
#include "fault.h"
#include "file_io.h"
#include "host_files.h"
#include "doubts.h"
#include "journal.h"
#include "lines.h"
#include "payment.h"
#include "records.h"
#include "run.h"
#include "state.h"
#include "sale.h"
#include "sale_lock.h"
#include "temp_dir.h"
#include "text.h"
#include "signal_child.h"

namespace {

constexpr DrawnNumbers kDrawn = {1, 2, 3, 4, 5, 6};
const char kOldMail[] = "an older message\r\n";
const char kOldNews[] = "`2 Yesterday's news\r\n";
constexpr int kKilled = -SIGKILL;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One installation: prog/VPH.CFG, host/ and data/, error.log in the root.
class Installation {
 public:
  // Winners 3 (class 3), 40 (class 4), 77 (class 5, or 6 when `grand`); 100 loses.
  explicit Installation(bool grand = false) {
    for (const char* dir : {"prog", "host", "data"}) mkdir((root_ / dir).c_str(), 0755);
    WriteFileBytes(root_ / "prog/VPH.CFG",
                   TextLines({Host(""), Data(""), "reserved", "100", "10", "25", "50", "100", "500",
                              "-1", "*"}));
    WriteFileBytes(Data(kJackpotFile), " 1000\r\n");
    CreatePlayerFile(Data(kPlayerFile));
    WriteFileBytes(Host(MailboxName(3)), kOldMail);
    WriteFileBytes(Host(kNewsFile), kOldNews);
    tickets_ = {{3, {"1", "2", "3", "9", "9", "9"}},
                {40, {"1", "2", "3", "4", "9", "9"}},
                {77, {"1", "2", "3", "4", "5", grand ? "6" : "9"}},
                {100, {"6", "5", "4", "3", "2", "1"}}};
    for (const auto& ticket : tickets_) WriteTicket(Data(TicketName(ticket.first)), ticket.second);
    amounts_ = {{3, "100"}, {40, "250"}, {77, grand ? "100" : "500"}};
  }

  const std::string& Root() const { return root_.path(); }
  std::string Host(const std::string& name) const { return root_ / ("host/" + name); }
  std::string Prog(const std::string& name) const { return root_ / ("prog/" + name); }
  std::string Data(const std::string& name) const { return root_ / ("data/" + name); }
  std::string ErrorLog() const { return root_ / kErrorLog; }
  std::string ErrorLogText() const { return PathExists(ErrorLog()) ? ReadFileBytes(ErrorLog()) : ""; }

  // A drawing in a child process with `hook` in force: its exit status, or
  // minus the signal that ended it.
  int Draw(FaultHook hook = nullptr) const {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      if (chdir(root_.path().c_str()) != 0) _exit(126);
      FakeClock clock;
      FakePauseKeys keys(clock);
      SetFaultHook(std::move(hook));
      int status = DrawingRun(root_ / "prog/", [] { return kDrawn; });
      _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Checks the money after all runs: `paid_out` drawings that scanned.
  void ExpectMoneySound(const std::string& jackpot) const {
    const std::string log = ErrorLogText();
    for (const auto& winner : amounts_) {
      SCOPED_TRACE("player " + std::to_string(winner.first));
      const std::string mailbox = Host(MailboxName(winner.first));
      const std::string mail = PathExists(mailbox) ? ReadFileBytes(mailbox) : "";
      const std::size_t deposits = Count(mail, "\r\n`b" + winner.second + "\r\n");
      // Only a doubt recorded for VPHCHECK excuses a missing deposit: a
      // record that merely names the player and the amount does not.
      const std::string doubts = PathExists(Data(kDoubtsFile)) ? ReadFileBytes(Data(kDoubtsFile)) : "";
      const bool doubt = doubts.find("Player: " + std::to_string(winner.first) + "  Amount: " +
                                     winner.second + "  the prize was being deposited") != std::string::npos;
      // Announced once per win; a news file the host cut is a doubt too.
      const std::string news = ReadFileBytes(Host(kNewsFile));
      const std::string name = Trim(kNpcNameTable[winner.first]);
      const bool not_announced = log.find("the win of player " + std::to_string(winner.first) +
                                          " (class") != std::string::npos;
      EXPECT_EQ(Count(news, "`0" + name + " `2has won"), not_announced ? 0u : 1u)
          << "announced once, or recorded as not announced\n" << news;
      EXPECT_LE(deposits, 1u) << "never paid twice";
      if (!doubt) {
        EXPECT_EQ(deposits, 1u) << "paid exactly once when nothing is in doubt";
      }
      EXPECT_EQ(Count(mail, "`b"), deposits) << "no other bank line";
      if (winner.first == 3) {
        EXPECT_EQ(mail.rfind(kOldMail, 0), 0u) << "old mail kept";
      }
    }
    EXPECT_EQ(ReadFileBytes(Host(kNewsFile)).rfind(kOldNews, 0), 0u) << "old news kept";
    for (const auto& entry : std::filesystem::directory_iterator(Data(""))) {
      const std::string name = entry.path().filename().string();
      const bool doubted = name == kDoubtsFile && !OutstandingDoubts(Data("")).empty();
      EXPECT_TRUE(name == kJackpotFile || name == kPlayerFile || name == kJournalFile ||
                  name == kSaleLockFile || doubted)
          << "left in the data directory: " << name;
    }
    EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), jackpot);
  }

 private:
  TempDir root_;
  std::map<int, std::vector<std::string>> tickets_;
  std::map<int, std::string> amounts_;
};

// Fails every change of `kind` to a file whose name ends in `name`.
FaultHook Failing(FileChange kind, const std::string& name, int err = EACCES) {
  return [=](FileChange change, const std::string& path) {
    return change == kind && EndsWith(path, name) ? err : 0;
  };
}

TEST(DrawingFaults, AFailedOrStoppedDrawingThenACleanOnePayEveryTicketOnce) {
  struct Row {
    const char* name;
    bool grand;
    std::function<FaultHook(const Installation&)> fault;
    int first_status;
    const char* jackpot_after_first;
    const char* jackpot_after_both;
    const char* log_mentions;  // in error.log after the first run
    std::function<void(const Installation&)> mend = nullptr;  // before the clean run
  } rows[] = {
      {"the news file not writable", false,
       [](const Installation&) { return Failing(FileChange::kWrite, kNewsFile); },
       kExitSettledSeeLog, " 2000\r\n", " 4000\r\n", "is not announced"},
      {"PLAYER.VPH unreadable", false,
       [](const Installation&) { return Failing(FileChange::kOpen, kPlayerFile); },
       kExitSettledSeeLog, " 2000\r\n", " 4000\r\n", "is not announced"},
      {"a scored ticket not deletable", false,
       [](const Installation&) { return Failing(FileChange::kDelete, ClaimedTicketName(40)); },
       kExitSettledSeeLog, " 2000\r\n", " 4000\r\n", "could not be deleted"},
      {"the roll-over news failing after the jackpot write", false,
       [](const Installation& run) -> FaultHook {
         const std::string jackpot = run.Data(kJackpotFile);
         auto settled = std::make_shared<bool>(false);
         return [=](FileChange change, const std::string& path) {
           if (change == FileChange::kWrite && path == jackpot) *settled = true;
           return *settled && change == FileChange::kWrite && EndsWith(path, kNewsFile) ? ENOSPC : 0;
         };
       },
       kExitSettledSeeLog, " 2000\r\n", " 4000\r\n", "jackpot of 2000 (in GP.DAT) is not announced"},
      {"the grand prize's reset failing", true,
       [](const Installation& run) { return Failing(FileChange::kWrite, run.Data(kJackpotFile), EIO); },
       kExitEndedEarly, " 1000\r\n", " 1000\r\n", "Error Code:  57"},
      // The drawing stops at the payment it cannot make; the next one pays
      // that winner once and scores the tickets left.
      {"a winner's mailbox a directory until the sysop mends it", false,
       [](const Installation& run) -> FaultHook {
         mkdir(run.Host(MailboxName(40)).c_str(), 0755);
         return nullptr;
       },
       kExitEndedEarly, " 1000\r\n", " 2000\r\n", "host/mail40.DAT",
       [](const Installation& run) { rmdir(run.Host(MailboxName(40)).c_str()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation run(row.grand);
    EXPECT_EQ(run.Draw(row.fault(run)), row.first_status);
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), row.jackpot_after_first);
    EXPECT_NE(run.ErrorLogText().find(row.log_mentions), std::string::npos) << run.ErrorLogText();
    if (row.mend) row.mend(run);
    // The grand prize's reset is carried out by the next run before it draws:
    // 1000 reset to 500, then that drawing (no tickets) doubles it.
    EXPECT_EQ(run.Draw(), kExitComplete) << run.ErrorLogText();
    run.ExpectMoneySound(row.jackpot_after_both);
  }
}

TEST(DrawingFaults, ASecondDrawingOnTheSameDataRefusesAndTouchesNothing) {
  Installation run;
  const std::string before = ReadFileBytes(run.Data(kJackpotFile));
  FileHandle first = OpenFile(run.Data(kJournalFile), OpenMode::kBytes);
  LockRange(first, 0, 0, true);  // a drawing in progress
  EXPECT_EQ(run.Draw(), kExitEndedEarly);
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), before);
  EXPECT_TRUE(PathExists(run.Data("TICKET.3")));
  EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), kOldNews);
  EXPECT_EQ(ReadFileBytes(run.Host(MailboxName(3))), kOldMail);
  first.Close();
  EXPECT_EQ(run.Draw(), kExitComplete);
  run.ExpectMoneySound(" 2000\r\n");
}

// A drawing run in a process that ran one before (the tests' own drawings do)
// starts from a fresh record: what the earlier one settled or left for the
// sysop says nothing of this one.
TEST(DrawingFaults, EachDrawingStartsFromAFreshRecord) {
  Installation run;
  g_draw.settled = true;
  g_draw.needs_sysop = true;
  g_draw.left_over = true;
  g_draw.grand_prize = true;
  EXPECT_EQ(run.Draw(), kExitComplete);
  ResetDrawRun();
  run.ExpectMoneySound(" 2000\r\n");
  EXPECT_EQ(run.ErrorLogText(), "");
}

// SIGKILL at each write, cut, delete, rename and link of a drawing in turn.
TEST(DrawingFaults, KilledAtAnyChangeThenRunAgainNothingIsPaidTwice) {
  for (bool grand : {false, true}) {
    int changes_of_a_whole_run = 0;
    for (int kill_at = 1;; ++kill_at) {
      SCOPED_TRACE((grand ? "grand prize, killed at change " : "killed at change ") +
                   std::to_string(kill_at));
      Installation run(grand);
      int seen = 0;
      int status = run.Draw([&seen, kill_at](FileChange change, const std::string&) {
        if (change == FileChange::kOpen || change == FileChange::kSync) return 0;
        if (++seen == kill_at) raise(SIGKILL);
        return 0;
      });
      if (status != kKilled) {
        EXPECT_EQ(status, kExitComplete);
        changes_of_a_whole_run = kill_at - 1;
        break;
      }
      EXPECT_NO_THROW(ReadJackpotValue(run.Data(kJackpotFile))) << "GP.DAT always valid";
      const std::string journal = ReadFileBytes(run.Data(kJournalFile));
      const bool scanned = journal.find("SCANNED") != std::string::npos;
      const bool grand_scored = journal.find("SCORED 77 6") != std::string::npos;
      const int clean = run.Draw();
      // Nobody cut a file, so nothing is in doubt: the mailboxes and the
      // news tell what was done.
      EXPECT_EQ(clean, kExitComplete) << run.ErrorLogText();
      const std::size_t no_winner_news = Count(ReadFileBytes(run.Host(kNewsFile)), "No one won");
      EXPECT_EQ(no_winner_news, grand ? (grand_scored ? 1u : 0u) : (scanned ? 2u : 1u))
          << "the no-winner news once per drawing that rolled over";
      // The killed drawing settles once if it scanned or scored a grand
      // prize (a reset to 500); the clean one then rolls over once more.
      // Otherwise the clean drawing scores what is left and settles once.
      std::string jackpot = scanned ? " 4000\r\n" : " 2000\r\n";
      if (grand) jackpot = grand_scored ? " 1000\r\n" : "500\r\n";
      run.ExpectMoneySound(jackpot);
      if (HasFailure()) break;
    }
    EXPECT_GT(changes_of_a_whole_run, 30) << "the sweep reached every change";
    RecordProperty(grand ? "changes_grand" : "changes", changes_of_a_whole_run);
  }
}

// A drawing killed just before a deposit, and the host game's mail pass then
// cuts that mailbox: nobody can tell whether the prize got in.  The next run
// records one doubt for VPHCHECK, pays nothing twice and ends with status 2.
TEST(DrawingFaults, ADepositTheHostCutMeanwhileIsOneDoubtAndStatus2) {
  Installation run;
  const std::string mailbox = run.Host(MailboxName(40));
  EXPECT_EQ(run.Draw([mailbox](FileChange change, const std::string& path) {
    if (change == FileChange::kWrite && path == mailbox) raise(SIGKILL);
    return 0;
  }), kKilled);
  WriteFileBytes(mailbox, "a message the host then took\r\n");
  WriteFileBytes(mailbox, "");
  EXPECT_EQ(run.Draw(), kExitSettledSeeLog);
  const std::vector<Doubt> doubts = OutstandingDoubts(run.Data(""));
  ASSERT_EQ(doubts.size(), 1u);
  EXPECT_NE(doubts[0].text.find("Player: 40  Amount: 250  the prize was being deposited in " + mailbox),
            std::string::npos) << doubts[0].text;
  EXPECT_NE(doubts[0].text.find("it is not paid again"), std::string::npos);
  EXPECT_NE(run.ErrorLogText().find("Doubt 1: Player: 40"), std::string::npos) << run.ErrorLogText();
  EXPECT_EQ(ReadFileBytes(mailbox), "");
  run.ExpectMoneySound(" 2000\r\n");
}

// A claimed ticket that cannot be deleted: the run says so (status 2); a
// second run that still cannot delete it refuses to draw and touches
// nothing; once it can, the cut-short drawing is finished and the next drawn.
TEST(DrawingFaults, ASecondRunThatStillCannotDeleteAClaimedTicketRefuses) {
  Installation run;
  const FaultHook stuck = Failing(FileChange::kDelete, ClaimedTicketName(40));
  EXPECT_EQ(run.Draw(stuck), kExitSettledSeeLog);
  const std::string mail = ReadFileBytes(run.Host(MailboxName(40)));
  const std::string news = ReadFileBytes(run.Host(kNewsFile));
  EXPECT_EQ(run.Draw(stuck), kExitEndedEarly);
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_EQ(ReadFileBytes(run.Host(MailboxName(40))), mail);
  EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), news);
  EXPECT_TRUE(NameTaken(run.Data(ClaimedTicketName(40))));
  EXPECT_EQ(run.Draw(), kExitComplete);
  EXPECT_FALSE(NameTaken(run.Data(ClaimedTicketName(40))));
  run.ExpectMoneySound(" 4000\r\n");
}

// Player `player`'s sale in a child, killed at its first change of the
// mailbox: after its price reached GP.DAT, before its charge.
void KillASaleAtItsCharge(const Installation& run, int player) {
  Config config;
  config.host_dir = run.Host("");
  config.data_dir = run.Data("");
  config.ticket_price = "100";
  const std::string mailbox = run.Host(MailboxName(player));
  const pid_t pid = fork();
  if (pid == 0) {
    SetFaultHook([&](FileChange, const std::string& path) {
      if (path == mailbox) SignalChild(getpid(), SIGKILL);
      return 0;
    });
    SellTicket(config, player, {"0", "0", "0", "0", "0", "0"});
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(PathExists(run.Data(SaleJournalName(player))));
}

// Ctrl-C arriving while ticket 40 is paid: that payment completes, the scan
// stops before ticket 77, and the next drawing scores the rest.
// A sale on another node that died after its price reached GP.DAT and
// before its charge reached the mailbox is settled by the drawing before it
// draws: the ticket is scored only as a paid ticket, and the jackpot rolled
// over agrees with the charges.
TEST(DrawingFaults, ASaleThatDiedIsSettledBeforeTheDrawing) {
  Installation run;
  ASSERT_NO_FATAL_FAILURE(KillASaleAtItsCharge(run, 7));
  ASSERT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 1100\r\n");
  const std::string mailbox = run.Host(MailboxName(7));

  EXPECT_EQ(run.Draw(), kExitComplete);
  const std::string mail = PathExists(mailbox) ? ReadFileBytes(mailbox) : "";
  const std::size_t charges = Count(mail, "\r\n`b-100\r\n");
  EXPECT_LE(charges, 1u);
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), charges == 1 ? " 2200\r\n" : " 2000\r\n");
  EXPECT_FALSE(PathExists(run.Data(SaleJournalName(7))));
  EXPECT_FALSE(PathExists(run.Data(TicketName(7))));
  EXPECT_NE(run.ErrorLogText().find("Sale of TICKET.7"), std::string::npos) << run.ErrorLogText();
}

// Beside a sale journal nobody can read (player 6's, damaged) the drawing
// still settles every dead sale it can (player 7's), then refuses to draw:
// the unreadable one is left as found, named in error.log, and no ticket is
// scored.
TEST(DrawingFaults, AnUnreadableSaleJournalStopsTheDrawingAfterTheOthersAreSettled) {
  Installation run;
  ASSERT_NO_FATAL_FAILURE(KillASaleAtItsCharge(run, 7));
  const std::string damaged = "SALE 2 6 100\r\nTICKET\r\nJACKPOT 1000 x1100\r\n";
  WriteFileBytes(run.Data(SaleJournalName(6)), damaged);
  EXPECT_EQ(run.Draw(), kExitEndedEarly);
  EXPECT_EQ(ReadFileBytes(run.Data(SaleJournalName(6))), damaged);
  EXPECT_NE(run.ErrorLogText().find(SaleJournalName(6) + " line 3"), std::string::npos) << run.ErrorLogText();
  EXPECT_FALSE(PathExists(run.Data(SaleJournalName(7)))) << "the dead sale is settled all the same";
  const std::string mailbox = run.Host(MailboxName(7));
  const std::size_t charges = Count(PathExists(mailbox) ? ReadFileBytes(mailbox) : "", "\r\n`b-100\r\n");
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), charges == 1 ? " 1100\r\n" : " 1000\r\n");
  for (int player : {3, 40, 77, 100}) {
    EXPECT_TRUE(PathExists(run.Data(TicketName(player)))) << "not drawn: ticket " << player << " stays";
  }
}

TEST(DrawingFaults, SigintEndsTheDrawingBetweenTwoTickets) {
  Installation run;
  const int status = run.Draw([](FileChange change, const std::string& path) {
    if (change == FileChange::kRename && EndsWith(path, "TICKET.40")) raise(SIGINT);
    return 0;
  });
  EXPECT_EQ(status, kExitEndedEarly);
  EXPECT_EQ(Count(ReadFileBytes(run.Host(MailboxName(40))), "`b250"), 1u);
  EXPECT_TRUE(PathExists(run.Data("TICKET.77")));
  EXPECT_TRUE(PathExists(run.Data("TICKET.100")));
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 1000\r\n") << "nothing settled";
  EXPECT_NE(run.ErrorLogText().find("before the ticket of player 41"), std::string::npos);
  EXPECT_EQ(run.Draw(), kExitComplete);
  run.ExpectMoneySound(" 2000\r\n");
}

// A node writing tickets as fast as it can while drawing after drawing runs:
// every ticket written is scored by exactly one drawing, none is lost and
// none is found half-written and deleted as bad.
TEST(DrawingFaults, TicketsWrittenDuringDrawingsAreNeitherLostNorTakenAsBad) {
  Installation run;
  int stop[2], report[2], passes[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(passes), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(stop[1]);
    close(report[0]);
    close(passes[0]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    fcntl(passes[1], F_SETFL, O_NONBLOCK);
    long result[2] = {0, 0};  // written, failed
    const std::vector<std::string> loser = {" 0", " 0", " 0", " 0", " 0", " 0"};
    for (char byte; read(stop[0], &byte, 1) != 0;) {
      for (int player = 0; player <= 149; ++player) {
        try {
          WriteTicket(run.Data(TicketName(player)), loser);
          ++result[0];
        } catch (const RunError& error) {
          if (error.code != kFileAlreadyExists) ++result[1];
        }
      }
      if (write(passes[1], "p", 1) < 0) {
        // the parent has seen enough passes
      }
    }
    _exit(write(report[1], result, sizeof result) == sizeof result ? 0 : 3);
  }
  close(stop[0]);
  close(report[1]);
  close(passes[1]);
  fcntl(passes[0], F_SETFL, O_NONBLOCK);
  auto scored = [&] { return Count(ReadFileBytes(run.Data(kJournalFile)), "SCORED "); };
  std::size_t total = 0;
  // Drawings until the writer has gone over every player number a few times
  // while they ran, however busy the machine.
  int passes_seen = 0;
  for (int drawing = 0; drawing < 15 || (passes_seen < 5 && drawing < 500); ++drawing) {
    EXPECT_EQ(run.Draw(), kExitComplete);
    total += scored();
    char bytes[64];
    ssize_t n = read(passes[0], bytes, sizeof bytes);
    if (n > 0) passes_seen += static_cast<int>(n);
  }
  close(stop[1]);
  long result[2] = {0, 0};
  ASSERT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
  int status = 0;
  waitpid(writer, &status, 0);
  close(passes[0]);
  close(report[0]);
  EXPECT_EQ(run.Draw(), kExitComplete);  // the last tickets written
  total += scored();
  EXPECT_EQ(result[1], 0) << "the writer failed";
  EXPECT_GE(passes_seen, 5) << "the writer wrote during the drawings";
  EXPECT_EQ(total, static_cast<std::size_t>(result[0]) + 4) << "the fixture's 4 and every one written";
  EXPECT_EQ(Count(run.ErrorLogText(), "not scored, deleted"), 0u) << "no ticket taken for a bad one";
  EXPECT_EQ(run.ErrorLogText().size(), 0u) << "nothing else recorded either";
  RecordProperty("tickets_written", static_cast<int>(result[0]));
}

// The kill sweep across a sale and a drawing together.  The roll-over adds
// 0 ("+" mode, line 9 holding 0), so that GP.DAT is 1000 plus 100 for every
// charge, and the sale's ticket (player 7, six zeros) loses.
struct SweepLottery {
  Installation run;
  Config config;
  std::vector<std::string> journals;  // of every drawing, as each left it

  SweepLottery() {
    WriteFileBytes(run.Prog("VPH.CFG"), TextLines({run.Host(""), run.Data(""), "reserved", "100", "10",
                                                   "25", "50", "100", "0", "-1", "+"}));
    config.host_dir = run.Host("");
    config.data_dir = run.Data("");
    config.ticket_price = "100";
  }
  // A sale or a recovery here writes its error.log records into the
  // installation, as the programs do, not into the test's directory.
  void RecoverSale7() const {
    ScopedCurrentDir in_root(run.Root());
    RecoverSales(config, 7);  // the player's next visit
  }
  int Draw(FaultHook hook = nullptr) {
    const int status = run.Draw(std::move(hook));
    journals.push_back(ReadFileBytes(run.Data(kJournalFile)));
    return status;
  }
  // Player 7's sale in a child, tried again while a drawing holds the lock,
  // killed at its change `kill_at` (0: never).
  pid_t StartSale(int kill_at) const {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      auto seen = std::make_shared<int>(0);
      SetFaultHook([=](FileChange change, const std::string&) {
        if (change != FileChange::kOpen && ++*seen == kill_at) SignalChild(getpid(), SIGKILL);
        return 0;
      });
      for (;;) {
        try {
          SellTicket(config, 7, {"0", "0", "0", "0", "0", "0"});
          _exit(0);
        } catch (const RunError& error) {
          if (error.code != kPermissionDenied) _exit(1);
          usleep(2000);
        }
      }
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // After the clean re-runs: every ticket scored was charged once, every
  // charge has its price in GP.DAT, every winner is paid once and announced
  // once, and nothing is left over.
  void ExpectBooksAgree() const {
    std::size_t scored7 = 0;
    std::map<int, std::size_t> scored_winners;
    for (const std::string& journal : journals) {
      scored7 += Count(journal, "\r\nSCORED 7 ");
      for (int winner : {3, 40, 77}) scored_winners[winner] += Count(journal, "\r\nSCORED " + std::to_string(winner) + " ");
    }
    const std::string mail7 = PathExists(run.Host(MailboxName(7))) ? ReadFileBytes(run.Host(MailboxName(7))) : "";
    const std::size_t charges = Count(mail7, "\r\n`b-100\r\n");
    const bool held = PathExists(run.Data(TicketName(7)));
    EXPECT_LE(scored7, 1u) << "scored once at most";
    EXPECT_EQ(charges, scored7 + (held ? 1 : 0)) << "every ticket scored or held was charged once";
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), NumberText(1000 + 100 * static_cast<int>(charges)) + "\r\n")
        << "every charge has its price in the jackpot";
    const std::string news = ReadFileBytes(run.Host(kNewsFile));
    const std::string log = run.ErrorLogText();
    for (int winner : {3, 40, 77}) {
      SCOPED_TRACE("winner " + std::to_string(winner));
      const std::string mail = PathExists(run.Host(MailboxName(winner))) ? ReadFileBytes(run.Host(MailboxName(winner))) : "";
      EXPECT_EQ(Count(mail, "`b"), 1u) << "paid once";
      const std::string name = Trim(kNpcNameTable[winner]);
      EXPECT_EQ(Count(news, "`0" + name + " `2has won"), 1u) << "announced once";
    }
    EXPECT_EQ(log.find("Doubt "), std::string::npos) << "no doubt: nobody cut a file\n" << log;
    EXPECT_FALSE(PathExists(run.Data(SaleJournalName(7))));
  }
};

TEST(DrawingFaults, AKillSweepAcrossASaleAndADrawingKeepsTheBooks) {
  // The changes of a sale alone, counted (the first sale makes VPH.LCK).
  int sale_changes = 0, draw_changes = 0;
  {
    SweepLottery lottery;
    const pid_t sale = lottery.StartSale(-1);
    ASSERT_EQ(SweepLottery::Wait(sale), 0);
    auto seen = std::make_shared<int>(0);
    SetFaultHook([=](FileChange change, const std::string&) {
      if (change != FileChange::kOpen) ++*seen;
      return 0;
    });
    {
      ScopedCurrentDir in_root(lottery.run.Root());
      SellTicket(lottery.config, 8, {"0", "0", "0", "0", "0", "0"});
    }
    SetFaultHook(nullptr);
    sale_changes = *seen;
  }
  ASSERT_GT(sale_changes, 6);
  // A sale killed at each of its changes while a drawing runs.
  for (int k = 1; k <= sale_changes; ++k) {
    SCOPED_TRACE("sale killed at change " + std::to_string(k));
    SweepLottery lottery;
    const pid_t sale = lottery.StartSale(k);
    const int drawing = lottery.Draw();
    SweepLottery::Wait(sale);
    EXPECT_EQ(drawing, kExitComplete);
    lottery.RecoverSale7();
    EXPECT_EQ(lottery.Draw(), kExitComplete);
    lottery.ExpectBooksAgree();
    if (HasFailure()) break;
  }
  // A drawing killed at each of its changes while a sale runs.
  for (int k = 1;; ++k) {
    SCOPED_TRACE("drawing killed at change " + std::to_string(k));
    SweepLottery lottery;
    const pid_t sale = lottery.StartSale(0);
    const int drawing = lottery.Draw([k, seen = std::make_shared<int>(0)](FileChange change, const std::string&) {
      if (change != FileChange::kOpen && change != FileChange::kSync && ++*seen == k) raise(SIGKILL);
      return 0;
    });
    EXPECT_EQ(SweepLottery::Wait(sale), 0);
    if (drawing != kKilled) {
      draw_changes = k - 1;
      lottery.ExpectBooksAgree();
      break;
    }
    lottery.RecoverSale7();
    EXPECT_EQ(lottery.Draw(), kExitComplete) << lottery.run.ErrorLogText();
    lottery.ExpectBooksAgree();
    if (HasFailure()) break;
  }
  EXPECT_GT(draw_changes, 30) << "the sweep reached every change of the drawing";
  RecordProperty("sale_changes", sale_changes);
  RecordProperty("draw_changes", draw_changes);
}

}  // namespace
