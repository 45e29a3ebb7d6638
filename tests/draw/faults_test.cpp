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
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/drawing_record.h"
#include "books/locks.h"
#include "books/sale.h"
#include "bulletin.h"
#include "error.h"
#include "fake_clock.h"
#include "fatal.h"
#include "fault.h"
#include "fault_env.h"
#include "file_io.h"
#include "host_files.h"
#include "lines.h"
#include "payment.h"
#include "records.h"
#include "run.h"
#include "signal_child.h"
#include "state.h"
#include "temp_dir.h"
#include "text.h"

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
  // Winners 3 (class 3), 40 (class 4), 77 (class 5, or 6 when `grand`); 100
  // loses.  `jackpot_rules`: VPH.CFG lines 9 to 11.
  explicit Installation(bool grand = false,
                        const std::vector<std::string>& jackpot_rules = {"500", "-1", "*"}) {
    for (const char* dir : {"prog", "host", "data"}) mkdir((root_ / dir).c_str(), 0755);
    std::vector<std::string> config = {Host(""), Data(""), "reserved", "100", "10", "25", "50", "100"};
    config.insert(config.end(), jackpot_rules.begin(), jackpot_rules.end());
    WriteFileBytes(root_ / "prog/VPH.CFG", TextLines(config));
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
  // The prize of each winning ticket.
  const std::map<int, std::string>& Amounts() const { return amounts_; }
  // The drawings on record, oldest first.
  std::vector<DrawingRecord> Records() const {
    const std::string path = Data(kDrawingRecordFile);
    return ParseDrawingRecords(PathExists(path) ? ReadFileBytes(path) : "");
  }

  // A drawing in a child process with `hook` in force: its exit status, or
  // minus the signal that ended it.  `seam_hook`: the file layer's fault
  // seam asked too.
  int Draw(FaultHook hook = nullptr, FaultHook seam_hook = nullptr) const {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      if (chdir(root_.path().c_str()) != 0) _exit(126);
      FakeClock clock;
      FakePauseKeys keys(clock);
      FaultEnv env;
      env.SetHook(std::move(hook));
      SetFaultHook(std::move(seam_hook));
      int status = DrawingRun(root_ / "prog/", [] { return kDrawn; }, &env);
      _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // A drawing killed as it writes the prize into player `player`'s mailbox.
  int DrawKilledAtTheDepositOf(int player) const {
    const std::string mailbox = Host(MailboxName(player));
    return Draw([mailbox](FileChange change, const std::string& path) {
      if (change == FileChange::kWrite && path == mailbox) raise(SIGKILL);
      return 0;
    });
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
      // A news line that failed is owed to the next run; only a doubt that
      // it could not be written then excuses it.
      const std::string::size_type win = doubts.find("the win of player " + std::to_string(winner.first) + " (class");
      const bool not_announced = win != std::string::npos &&
                                 doubts.find("could not be written again", win) < doubts.find('\n', win);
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
      const bool doubted = name == kDoubtsFile && !OutstandingDoubts(PosixEnv(), Data("")).empty();
      EXPECT_TRUE(name == kJackpotFile || name == kPlayerFile || name == kJournalFile ||
                  name == kSaleLockFile || name == kDrawingRecordFile || name == kAnsiBulletinFile ||
                  name == kPlainBulletinFile || doubted)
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
      // The killed drawing is on record once when it drew its numbers, by
      // itself or by the run that finished it; each win in one record only.
      const std::vector<DrawingRecord> records = run.Records();
      const bool drawn = journal.find("\r\nDRAWN ") != std::string::npos;
      ASSERT_EQ(records.size(), drawn ? 2u : 1u);
      std::map<int, std::string> won;
      int scored = 0;
      for (const DrawingRecord& record : records) {
        EXPECT_EQ(record.numbers, "1 2 3 4 5 6");
        scored += record.tickets;
        for (const RecordedWinner& winner : record.winners) {
          EXPECT_EQ(won.count(winner.player), 0u) << "player " << winner.player << " on record twice";
          won[winner.player] = winner.prize;
        }
      }
      EXPECT_EQ(won, run.Amounts());
      EXPECT_EQ(scored, 4);
      EXPECT_EQ(records.back().ended, "complete");
      if (drawn && journal.find("\r\nRECORD ") == std::string::npos) {
        EXPECT_EQ(records[0].ended.rfind("finished after being cut short, by the run of ", 0), 0u)
            << records[0].ended;
      }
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
  EXPECT_EQ(run.DrawKilledAtTheDepositOf(40), kKilled);
  WriteFileBytes(mailbox, "a message the host then took\r\n");
  WriteFileBytes(mailbox, "");
  EXPECT_EQ(run.Draw(), kExitSettledSeeLog);
  const std::vector<Doubt> doubts = OutstandingDoubts(PosixEnv(), run.Data(""));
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
    if (chdir(run.Root().c_str()) != 0) _exit(126);  // its error.log goes there
    FaultEnv env;
    env.SetHook([&](FileChange, const std::string& path) {
      if (path == mailbox) SignalChild(getpid(), SIGKILL);
      return 0;
    });
    config.env = &env;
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
  // On record at once, as far as it went.
  std::vector<DrawingRecord> records = run.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ended, "stopped by signal 2 before the ticket of player 41");
  EXPECT_EQ(records[0].tickets, 2);
  ASSERT_EQ(records[0].winners.size(), 2u);
  EXPECT_EQ(records[0].winners[1].player, 40);
  EXPECT_EQ(records[0].jackpot_after + " " + records[0].settlement, "1000 not settled");
  EXPECT_EQ(run.Draw(), kExitComplete);
  run.ExpectMoneySound(" 2000\r\n");
  records = run.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].ended, "complete");
  EXPECT_EQ(records[1].tickets, 2);
  ASSERT_EQ(records[1].winners.size(), 1u);
  EXPECT_EQ(records[1].winners[0].player, 77);
}

// The drawing's time in a record, made "WHEN".
std::string WithoutTime(const std::string& text) {
  return std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})?"), "WHEN");
}

std::string NpcName(int player) { return Trim(kNpcNameTable[static_cast<std::size_t>(player)]); }

// The Winner lines of the fixture's three winners, player 40 named Seth Able.
std::string Winners(const std::string& prize3, const std::string& prize40, int class77,
                    const std::string& prize77) {
  return "Winner: player 3 class 3 prize " + prize3 + " " + NpcName(3) + "\n" +
         "Winner: player 40 class 4 prize " + prize40 + " Seth Able\n" + "Winner: player 77 class " +
         std::to_string(class77) + " prize " + prize77 + " " + NpcName(77) + "\n";
}

// Each drawing is recorded in DRAWINGS.LOG, word for word: its numbers, the
// jackpot before, the tickets (player 40 has a player's name, the rest are
// NPCs'), each winner and prize (above 32,767 gold too), the jackpot after
// and why.  The bulletins are rewritten after it.
TEST(DrawingRecordFile, EachDrawingIsRecordedWithItsNumbersWinnersAndJackpot) {
  struct Row {
    const char* name;
    bool grand;
    std::vector<std::string> rules;
    const char* jackpot;  // GP.DAT before
    std::string winners, after;
  } rows[] = {
      {"a grand prize", true, {"500", "-1", "*"}, " 1000", Winners("100", "250", 6, "100"),
       "500 reset (a grand prize was won)"},
      {"a roll-over, doubled", false, {"500", "-1", "*"}, " 1000", Winners("100", "250", 5, "500"),
       "2000 rolled over (doubled)"},
      {"a roll-over, raised", false, {"500", "-1", "+"}, " 1000", Winners("100", "250", 5, "500"),
       "1500 rolled over (raised by 500)"},
      {"a reset at the limit", false, {"500", "2000", "*"}, " 1000", Winners("100", "250", 5, "500"),
       "500 reset (doubled to 2000, at or above the limit of 2000)"},
      // The class-3 share is held in single precision: 150000002.
      {"a reset past 2,147,483,647, prizes above 32,767", false, {"500", "-1", "*"}, " 1500000000",
       Winners("150000002", "375000000", 5, "750000000"), "500 reset (doubled, it would pass 2147483647)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation run(row.grand, row.rules);
    WriteFileBytes(run.Data(kJackpotFile), std::string(row.jackpot) + "\r\n");
    WritePlayerRecord(run.Data(kPlayerFile), 41, "Seth Able", 40);
    ASSERT_EQ(run.Draw(), kExitComplete) << run.ErrorLogText();
    const std::string record = ReadFileBytes(run.Data(kDrawingRecordFile));
    EXPECT_EQ(WithoutTime(record), "Drawing: WHEN\nNumbers: 1 2 3 4 5 6\nJackpot before: " +
                                       Trim(row.jackpot) + "\nTickets scored: 4 (players 1, NPCs 3)\n" +
                                       row.winners + "Jackpot after: " + row.after + "\nEnded: complete\n\n");
    // The players' bulletin: the same numbers, winners and jackpot, with
    // colours in the ANSI one, and the same text without them.
    const std::string plain = ReadFileBytes(run.Data(kPlainBulletinFile));
    const std::string ansi = ReadFileBytes(run.Data(kAnsiBulletinFile));
    EXPECT_EQ(std::regex_replace(ansi, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
    EXPECT_NE(ansi.find("\x1b[1;37m1 2 3 4 5 6"), std::string::npos);
    EXPECT_NE(plain.find("\r\n  The numbers drawn:  1 2 3 4 5 6\r\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\r\n    Seth Able             4 out of 6"), std::string::npos) << plain;
    const std::string next = Trim(LongGrouped(static_cast<std::int32_t>(TextValue(row.after))));
    EXPECT_NE(plain.find("\r\n  Next Drawing is For " + next + " gold pieces.\r\n"), std::string::npos) << plain;
    EXPECT_EQ(WithoutTime(plain).find("  Varek's Wager Den  -  the Lotto drawing of WHEN\r\n"), 2u);
    // The next drawing (no tickets) is recorded after it, from where it left.
    ASSERT_EQ(run.Draw(), kExitComplete);
    const std::vector<DrawingRecord> records = run.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].jackpot_before, records[0].jackpot_after);
    EXPECT_EQ(records[1].tickets, 0);
    EXPECT_EQ(records[1].players, 0);
    EXPECT_TRUE(records[1].winners.empty());
    EXPECT_NE(ReadFileBytes(run.Data(kPlainBulletinFile)).find("No ticket matched three numbers or more."),
              std::string::npos);
  }
}

// A name PLAYER.VPH holds with host colour codes and an escape: the record
// keeps the colour codes and shows the escape as "?"; the bulletin, which
// callers see, shows neither.
TEST(DrawingRecordFile, NamesNeverDriveATerminal) {
  Installation run;
  WritePlayerRecord(run.Data(kPlayerFile), 41, "`2Evil\x1b[2J", 40);
  ASSERT_EQ(run.Draw(), kExitComplete);
  EXPECT_NE(ReadFileBytes(run.Data(kDrawingRecordFile)).find("Winner: player 40 class 4 prize 250 `2Evil?[2J\n"),
            std::string::npos);
  for (const char* bulletin : {kPlainBulletinFile, kAnsiBulletinFile}) {
    const std::string text = ReadFileBytes(run.Data(bulletin));
    EXPECT_NE(text.find("Evil[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find("`2"), std::string::npos);
    EXPECT_EQ(text.find("\x1b[2J"), std::string::npos);
  }
}

// A drawing cut short by a VPHDRAW that kept no DRAWN line (an earlier
// version): the run that finishes it records what it knows, the rest "not
// recorded".
TEST(DrawingRecordFile, ADrawingBegunWithoutItsNumbersOnRecordIsRecordedAsFarAsKnown) {
  Installation run;
  EXPECT_EQ(run.Draw([](FileChange change, const std::string& path) {
    if (change == FileChange::kRename && EndsWith(path, "TICKET.40")) raise(SIGKILL);
    return 0;
  }), kKilled);
  std::string journal = ReadFileBytes(run.Data(kJournalFile));
  const std::size_t drawn = journal.find("DRAWN ");
  ASSERT_NE(drawn, std::string::npos);
  journal.erase(drawn, journal.find("\r\n", drawn) + 2 - drawn);
  WriteFileBytes(run.Data(kJournalFile), journal);
  EXPECT_EQ(run.Draw(), kExitComplete);
  const std::vector<DrawingRecord> records = run.Records();
  ASSERT_EQ(records.size(), 2u);
  const std::string text = ReadFileBytes(run.Data(kDrawingRecordFile));
  EXPECT_EQ(text.rfind("Drawing: not recorded\nNumbers: not recorded\nJackpot before: not recorded\n"
                       "Tickets scored: 1 (players 0, NPCs 1)\nWinner: player 3 class 3 prize 100 " +
                           NpcName(3) + "\nJackpot after: 1000 not settled",
                       0),
            0u)
      << text;
  EXPECT_EQ(records[1].tickets, 3);
  run.ExpectMoneySound(" 2000\r\n");
}

// A record that cannot be appended (the disk full) leaves the drawing
// settled and says so; the next run appends it, once, before its own.
TEST(DrawingRecordFile, ARecordWhoseAppendFailedIsWrittenByTheNextRun) {
  Installation run;
  EXPECT_EQ(run.Draw(Failing(FileChange::kWrite, kDrawingRecordFile, ENOSPC)), kExitSettledSeeLog);
  EXPECT_NE(run.ErrorLogText().find("the drawing's entry or its bulletin is not written"), std::string::npos)
      << run.ErrorLogText();
  EXPECT_TRUE(run.Records().empty());
  EXPECT_EQ(run.Draw(), kExitComplete);
  const std::vector<DrawingRecord> records = run.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ended, "complete");
  EXPECT_EQ(records[0].winners.size(), 3u);
  EXPECT_EQ(records[1].jackpot_before, "2000");
  run.ExpectMoneySound(" 4000\r\n");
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
      // Its error.log records go into the installation, as the programs'.
      if (chdir(run.Root().c_str()) != 0) _exit(126);
      auto seen = std::make_shared<int>(0);
      FaultEnv env;
      env.SetHook([=](FileChange change, const std::string&) {
        if (change != FileChange::kOpen && ++*seen == kill_at) SignalChild(getpid(), SIGKILL);
        return 0;
      });
      Config through_env = config;
      through_env.env = &env;
      for (;;) {
        try {
          SellTicket(through_env, 7, {"0", "0", "0", "0", "0", "0"});
          _exit(0);
        } catch (const SaleWaitsForDrawing&) {
          _exit(3);  // a drawing cut short before it: refused, nothing changed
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
    FaultEnv env;
    env.SetHook([=](FileChange change, const std::string&) {
      if (change != FileChange::kOpen) ++*seen;
      return 0;
    });
    Config through_env = lottery.config;
    through_env.env = &env;
    {
      ScopedCurrentDir in_root(lottery.run.Root());
      SellTicket(through_env, 8, {"0", "0", "0", "0", "0", "0"});
    }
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
    // A sale that starts after the kill finds the drawing cut short and is
    // refused until VPHDRAW has finished it.
    const int sold = SweepLottery::Wait(sale);
    EXPECT_TRUE(sold == 0 || (sold == 3 && drawing == kKilled)) << sold;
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

// The drawing's Env is asked about every change and every open of a drawing
// that the file layer's fault seam is, in the same order: the fault tests
// here, which fail or kill the changes the Env is asked about, miss none.
TEST(DrawingFaults, TheEnvIsAskedAboutEveryChangeTheSeamIs) {
  Installation run;
  const std::string env_record = run.Prog("env.txt"), seam_record = run.Prog("seam.txt");
  const auto recording = [](const std::string& record) -> FaultHook {
    return [record](FileChange change, const std::string& path) {
      // New files are written under hidden names of random letters.
      static const std::regex hidden(R"(^(.*/\.[^/]*)\.[A-Za-z0-9]{6}$)");
      std::FILE* out = std::fopen(record.c_str(), "a");
      if (out != nullptr) {
        std::fprintf(out, "%d %s\n", static_cast<int>(change), std::regex_replace(path, hidden, "$1").c_str());
        std::fclose(out);
      }
      return 0;
    };
  };
  ASSERT_EQ(run.Draw(recording(env_record), recording(seam_record)), kExitComplete);
  // VPH.CFG is read before the configuration, which carries the Env, is known.
  const auto changes = [&run](const std::string& record) {
    std::vector<std::string> kept;
    for (const std::string& line : SplitLines(ReadFileBytes(record), "\n")) {
      if (line != "0 " + run.Prog(kConfigFile)) kept.push_back(line);
    }
    return kept;
  };
  const std::vector<std::string> asked = changes(env_record);
  EXPECT_GT(asked.size(), 60u);
  EXPECT_EQ(asked, changes(seam_record));
}

// One flush to the disk failing (EIO, ENOSPC) at each flush a drawing makes
// in turn: the run never ends with status 0; before a step is noted done the
// run stops and the next finishes it, after a prize or news line is in it is a
// doubt (status 2); a clean run then leaves every prize paid and announced
// once and the jackpot settled once.
TEST(DrawingFaults, AFailedFlushAtEachFlushOfADrawingStopsItOrIsADoubt) {
  int reached = 0;
  for (int err : {EIO, ENOSPC}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE((err == EIO ? "EIO" : "ENOSPC") + std::string(" at flush ") + std::to_string(k));
      Installation run;
      const std::string marker = run.Prog("failed-flush");
      auto count = std::make_shared<int>(0);
      const int first = run.Draw([=](FileChange change, const std::string& path) {
        if (change != FileChange::kSync || ++*count != k) return 0;
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          if (write(fd, path.data(), path.size()) < 0) {}
          close(fd);
        }
        return err;
      });
      if (!PathExists(marker)) {
        EXPECT_EQ(first, kExitComplete);
        ASSERT_GT(k, 10) << "the drawing's flushes were counted";
        break;
      }
      ++reached;
      const std::string failed = ReadFileBytes(marker);
      std::filesystem::remove(marker);
      EXPECT_NE(first, kExitComplete) << failed << " failed and the run said nothing";
      // A new file is flushed under a hidden name (".NAME.suffix"); the error
      // may name the file being made instead.
      const std::filesystem::path failed_path(failed);
      std::string made = failed_path.filename().string();
      if (made.size() > 1 && made[0] == '.') made = made.substr(1, made.rfind('.') - 1);
      const std::string made_path = (failed_path.parent_path() / made).string();
      const std::string log = run.ErrorLogText();
      EXPECT_TRUE(log.find(failed) != std::string::npos || log.find(made_path) != std::string::npos)
          << failed << "\n" << log;
      // A first run that scanned every ticket settles (or owes the
      // settlement, which the second finishes) before the second draws and
      // doubles; one stopped before settles once, in the second.
      const bool settled = ReadFileBytes(run.Data(kJournalFile)).find("\r\nSCANNED\r\n") != std::string::npos;
      EXPECT_EQ(run.Draw(), kExitComplete) << failed << "\n" << run.ErrorLogText();
      run.ExpectMoneySound(settled ? " 4000\r\n" : " 2000\r\n");
      ASSERT_LT(k, 200);
    }
  }
  EXPECT_GT(reached, 20);
}

// A drawing killed at the prize of player 40; the winner comes to buy before
// the next VPHDRAW.  The sale would put its charge after the deposit the dead
// drawing planned in the same mailbox, and no run could then tell whether
// the prize went in: the sale is refused and changes nothing, the next
// drawing pays the prize once, without a doubt, and then the winner buys.
TEST(DrawingFaults, AWinnerBuyingAfterTheDrawingWasCutAtThePrizeIsPaidOnce) {
  Installation run;
  const ScopedCurrentDir in_root(run.Root());  // the sales' error.log goes there
  const std::string mailbox = run.Host(MailboxName(40));
  EXPECT_EQ(run.DrawKilledAtTheDepositOf(40), kKilled);
  const Config config = ReadConfig(run.Prog(kConfigFile));
  const std::vector<std::string> entries = {"0", "0", "0", "0", "0", "0"};
  EXPECT_THROW(SellTicket(config, 40, entries), SaleWaitsForDrawing);
  EXPECT_FALSE(PathExists(mailbox) && !ReadFileBytes(mailbox).empty());
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 1000\r\n");
  EXPECT_FALSE(PathExists(run.Data(TicketName(40))));
  EXPECT_EQ(run.Draw(), kExitComplete) << run.ErrorLogText();
  EXPECT_TRUE(OutstandingDoubts(PosixEnv(), run.Data("")).empty());
  run.ExpectMoneySound(" 2000\r\n");
  EXPECT_EQ(SellTicket(config, 40, entries), 2100);
  EXPECT_EQ(Count(ReadFileBytes(mailbox), "`b"), 2u) << "the prize, then the charge";
}

// News that cannot be written (a full disk) stays owed: the run ends with
// status 2 and leaves its journal unended with the news marked not written;
// the next drawing writes each once before it draws.
TEST(DrawingFaults, NewsThatFailsIsWrittenOnceByTheNextDrawing) {
  Installation run;
  EXPECT_EQ(run.Draw(Failing(FileChange::kWrite, kNewsFile, ENOSPC)), kExitSettledSeeLog);
  const std::string journal = ReadFileBytes(run.Data(kJournalFile));
  EXPECT_EQ(journal.find("\r\nEND\r\n"), std::string::npos) << journal;
  for (const char* line : {"\r\nUNANNOUNCED 3\r\n", "\r\nUNANNOUNCED 40\r\n", "\r\nUNANNOUNCED 77\r\n",
                           "\r\nNONEWS\r\n"}) {
    EXPECT_NE(journal.find(line), std::string::npos) << line << journal;
  }
  EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), kOldNews);
  EXPECT_EQ(run.Draw(), kExitComplete) << run.ErrorLogText();
  EXPECT_TRUE(OutstandingDoubts(PosixEnv(), run.Data("")).empty());
  run.ExpectMoneySound(" 4000\r\n");
  const std::string news = ReadFileBytes(run.Host(kNewsFile));
  EXPECT_EQ(Count(news, "Next Drawing is For `02,000`2"), 1u) << "the first drawing's jackpot, once\n" << news;
}

}  // namespace
