// Races between a dead run and a live one, and the decisions a recovery makes
// from what it finds: the same player selling on two nodes with one killed at
// its failed link, the append's decision with stamps that cannot tell, an
// append whose cut-back fails, the hidden names dead writers leave, and a sale
// beside a drawing journal another reader holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "books/append_once.h"
#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/journal_file.h"
#include "books/locks.h"
#include "books/sale.h"
#include "error.h"
#include "fault.h"
#include "fault_env.h"
#include "file_io.h"
#include "books_dir.h"
#include "lines.h"
#include "records.h"
#include "sale_journal.h"
#include "signal_child.h"
#include "temp_dir.h"
#include "text.h"

namespace {

const std::vector<std::string> kEntries = {" 3", " 7", " 0", " 1", " 9", " 4"};
const std::vector<std::string> kOtherEntries = {" 1", " 1", " 1", " 2", " 2", " 2"};

class Books : public BooksDir {
 public:
  std::string Mail(int player) const {
    const std::string path = Host("mail" + std::to_string(player) + ".DAT");
    return PathExists(path) ? ReadFileBytes(path) : "";
  }
  std::vector<std::string> DataNames() const { return Names("data"); }
};

// The books' configuration, its files reached through `env`.
Config WithEnv(const Books& books, FaultEnv& env) {
  Config config = books.config;
  config.env = &env;
  return config;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Node 1 sells player 5 a ticket whole while node 2's sale of the same player
// waits before its journal; node 2 then goes on, cannot link its ticket (the
// name is taken) and is killed right there.  The next visit settles node 2's
// journal and must leave node 1's paid ticket alone.
TEST(SaleRace, TheSamePlayerOnTwoNodesKilledAtTheFailedLinkKeepsTheOtherNodesTicket) {
  Books books;
  SellTicket(books.config, 5, kEntries);  // node 1, whole
  const pid_t node2 = fork();
  if (node2 == 0) {
    FaultEnv env;
    env.SetHook([](FileChange change, const std::string& path) {
      if (change == FileChange::kLink && path.find("TICKET.5") != std::string::npos) SignalChild(getpid(), SIGKILL);
      return 0;
    });
    try {
      SellTicket(WithEnv(books, env), 5, kOtherEntries);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  ASSERT_EQ(WaitFor(node2), -SIGKILL) << "node 2 reached its link";
  ASSERT_TRUE(PathExists(books.Data("SALE.5")));
  const std::string journal = ReadFileBytes(books.Data("SALE.5"));
  EXPECT_EQ(journal.rfind("SALE 3 5 100\r\nTICKET ", 0), 0u) << journal;
  EXPECT_EQ(RecoverSales(books.config, 5), 1);
  EXPECT_EQ(ReadFileBytes(books.Data("TICKET.5")), TextLines(kEntries)) << "node 1's ticket stands";
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(books.Mail(5), TextLines(PurchaseMessage("100", 2100)));
  EXPECT_EQ(books.DataNames(), (std::vector<std::string>{kJackpotFile, "TICKET.5", "VPH.LCK"}));
}

// A sale of one machine died after linking its ticket and before the price
// went in; the visit that settles it runs on another machine, whose mount of
// the shared volume gives the same file another device number.  The ticket
// is still this sale's: completed, never a ticket left standing unpaid.
TEST(SaleRace, ADeadSaleSettledThroughAnotherMountKeepsItsTicketPaid) {
  Books books;
  WriteTicket(books.Data("TICKET.5"), kEntries);
  struct stat ticket {};
  ASSERT_EQ(stat(books.Data("TICKET.5").c_str(), &ticket), 0);
  const std::string other_device = std::to_string(static_cast<std::uint64_t>(ticket.st_dev) + 7);
  WriteFileBytes(books.Data("SALE.5"), "SALE 3 5 100\r\nTICKET " + other_device + " " +
                                           std::to_string(ticket.st_ino) + " .TICKET.5.a1B2c3\r\n");
  EXPECT_EQ(RecoverSales(books.config, 5), 1);
  EXPECT_EQ(ReadFileBytes(books.Data("TICKET.5")), TextLines(kEntries));
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(books.Mail(5), TextLines(PurchaseMessage("100", 2100)));
  // Another file under the name (another inode) is not this sale's.
  WriteFileBytes(books.Data("SALE.6"), "SALE 3 6 100\r\nTICKET " + other_device + " " +
                                           std::to_string(ticket.st_ino) + " .TICKET.6.a1B2c3\r\n");
  WriteTicket(books.Data("TICKET.6"), kOtherEntries);
  EXPECT_EQ(RecoverSales(books.config, 6), 1);
  EXPECT_EQ(ReadFileBytes(books.Data("TICKET.6")), TextLines(kOtherEntries)) << "left alone";
  EXPECT_EQ(books.Mail(6), "") << "no charge for a ticket that is not the sale's";
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
}

// GP.DAT is let go once it holds the new jackpot on the disk, before the
// journal says ADDED.  Another buyer may change it in between: a note of
// ADDED that then fails undoes this sale's own price from what GP.DAT holds
// by then, and a sale that dies there instead is settled with the price in.
TEST(ShortHold, AChangeOfGpDatBetweenItsFlushAndTheAddedNoteKeepsEveryPrice) {
  for (bool dies : {false, true}) {
    SCOPED_TRACE(dies ? "the sale dies before its ADDED" : "its ADDED fails");
    Books books;
    const std::string gp = books.Data(kJackpotFile), journal = books.Data("SALE.5");
    const pid_t seller = fork();
    if (seller == 0) {
      bool gp_flushed = false, met = false;
      FaultEnv env;
      env.SetHook([&](FileChange change, const std::string& path) {
        if (change == FileChange::kSync && path == gp) gp_flushed = true;
        if (met || !gp_flushed || change != FileChange::kWrite || path != journal) return 0;
        met = true;
        // Another node's sale of 100 in the moment after GP.DAT was let go.
        WriteFileBytes(gp, " 2200\r\n");
        if (dies) SignalChild(getpid(), SIGKILL);
        return EIO;
      });
      try {
        SellTicket(WithEnv(books, env), 5, kEntries);
      } catch (const RunError&) {
        _exit(2);
      }
      _exit(0);
    }
    const int status = WaitFor(seller);
    if (dies) {
      ASSERT_EQ(status, -SIGKILL);
      EXPECT_EQ(RecoverSales(books.config, 5), 1);
      EXPECT_EQ(ReadFileBytes(gp), " 2200\r\n") << "both prices in";
      EXPECT_TRUE(PathExists(books.Data("TICKET.5")));
      EXPECT_EQ(books.Mail(5), TextLines(PurchaseMessage("100", 2100)));
      ASSERT_EQ(OutstandingDoubts(PosixEnv(), books.config.data_dir).size(), 1u) << "the sysop is told to look";
      EXPECT_NE(OutstandingDoubts(PosixEnv(), books.config.data_dir)[0].text.find("is taken as in it"), std::string::npos);
    } else {
      ASSERT_EQ(status, 2);
      EXPECT_EQ(ReadFileBytes(gp), " 2100\r\n") << "this sale's price taken back, the other's kept";
      EXPECT_FALSE(PathExists(books.Data("TICKET.5")));
      EXPECT_EQ(books.Mail(5), "");
      EXPECT_EQ(OutstandingDoubts(PosixEnv(), books.config.data_dir).size(), 0u) << books.Log();
    }
    EXPECT_FALSE(PathExists(journal));
  }
}

// A running sale holds its player's byte of VPH.LCK: other sales see it
// running without opening its journal, and see it no more once it has ended.
TEST(ShortHold, ARunningSaleIsSeenByItsPlayersByte) {
  Books books;
  const SaleLockHold own = HoldSaleLock(PosixEnv(), books.config.data_dir);  // VPH.LCK open here
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t other = fork();
  if (other == 0) {
    {
      const SaleLockHold running = HoldSaleLock(PosixEnv(), books.config.data_dir, 7);
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
    }
    char c = 'e';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(go[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(SaleOfPlayerRunning(PosixEnv(), books.config.data_dir, 7));
  EXPECT_FALSE(SaleOfPlayerRunning(PosixEnv(), books.config.data_dir, 8));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(SaleOfPlayerRunning(PosixEnv(), books.config.data_dir, 7)) << "the sale has ended";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(WaitFor(other), 0);
}

// A network filesystem's device and inode numbers may use all 64 bits: such
// a TICKET line is read like any other, and the dead sale settled.
TEST(SaleRace, ATicketLineWithSixtyFourBitNumbersIsRead) {
  Books books;
  WriteFileBytes(books.Data("SALE.5"),
                 "SALE 3 5 100\r\nTICKET 18446744073709551615 18446744073709551614 .TICKET.5.a1B2c3\r\n");
  EXPECT_EQ(RecoverSales(books.config, 5), 1) << books.Log();
  EXPECT_FALSE(PathExists(books.Data("SALE.5")));
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_EQ(UnreadableSaleJournal(books.config, 5), "");
  // One past the largest is no number: the journal cannot be read.
  WriteFileBytes(books.Data("SALE.6"), "SALE 3 6 100\r\nTICKET 18446744073709551616 1 .TICKET.6.a1B2c3\r\n");
  EXPECT_NE(UnreadableSaleJournal(books.config, 6), "");
}

// A journal of the earlier form (SALE 2, a bare TICKET) is still read and
// settled as it was: its TICKET says the ticket under the name is its own.
TEST(SaleRace, AJournalOfTheEarlierFormIsSettledAsBefore) {
  Books books;
  WriteTicket(books.Data("TICKET.5"), kEntries);
  WriteFileBytes(books.Data("SALE.5"), "SALE 2 5 100\r\nTICKET\r\n");
  EXPECT_EQ(RecoverSales(books.config, 5), 1);
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(books.Mail(5), TextLines(PurchaseMessage("100", 2100)));
  // Without its TICKET line the earlier form's ticket is taken for its own.
  WriteFileBytes(books.Data("SALE.6"), "SALE 2 6 100\r\n");
  WriteTicket(books.Data("TICKET.6"), kEntries);
  EXPECT_EQ(RecoverSales(books.config, 6), 1);
  EXPECT_FALSE(PathExists(books.Data("TICKET.6")));
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
}

// The append's decision when nothing but the bytes can tell: a host rewrite
// that leaves the size and the change time as they were (a filesystem with
// coarse stamps) is a doubt; the file as it was is appended to.
TEST(AppendDecision, EqualStampsOverDifferentBytesAreADoubt) {
  TempDir dir;
  const std::string path = dir / "mail5.DAT";
  const std::string before = "an older message\r\n";
  struct Row {
    const char* name;
    std::string now;  // the file when the recovery looks
    bool earlier_form;
    AppendFound found;
  } rows[] = {
      {"as it was", before, false, AppendFound::kAppendedNow},
      {"rewritten, same size and stamp", "AN OLDER MESSAGE\r\n", false, AppendFound::kDoubt},
      {"rewritten at its first byte", "xn older message\r\n", false, AppendFound::kDoubt},
      // The earlier form of plan can tell only from the stamp.
      {"rewritten, a plan of the earlier form", "AN OLDER MESSAGE\r\n", true, AppendFound::kAppendedNow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, row.now);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    AppendPlan plan;
    plan.path = path;
    plan.at = static_cast<off_t>(before.size());
    plan.bytes = "\r\n`b-100\r\n";
    plan.decisive = plan.bytes.size();
    // The stamps equal: taken from the file as it is now.
    plan.stamp_s = info.st_ctim.tv_sec;
    plan.stamp_ns = info.st_ctim.tv_nsec;
    plan.has_before = !row.earlier_form;
    plan.before = row.earlier_form ? "" : before;
    // Through the journal form and back, as a recovery reads it.
    JournalEntry entry{"CHARGE", AppendPlanFields(plan), 1};
    AppendPlan read;
    ASSERT_TRUE(ParseAppendPlan(entry, 0, read));
    EXPECT_EQ(read.has_before, plan.has_before);
    std::string unflushed;
    EXPECT_EQ(FinishAppend(PosixEnv(), read, unflushed), row.found);
    EXPECT_EQ(unflushed, "");
    EXPECT_EQ(ReadFileBytes(path), row.found == AppendFound::kAppendedNow ? row.now + plan.bytes : row.now);
  }
}

// An append that fails part-way and cannot be cut back is AppendInDoubt, and
// the sale leaves its journal rather than undo a charge that may stand: the
// next visit finishes the charge, once.
TEST(AppendDecision, AChargeWhoseCutBackFailsIsFinishedByTheNextVisit) {
  Books books;
  const std::string old_mail(5000, 'm');
  WriteFileBytes(books.Host("mail5.DAT"), old_mail);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{5010, 5010};  // room for ten bytes of the message
    setrlimit(RLIMIT_FSIZE, &cap);
    FaultEnv env;
    env.SetHook([](FileChange change, const std::string& path) {
      return change == FileChange::kTruncate && path.find("mail5") != std::string::npos ? EIO : 0;
    });
    try {
      SellTicket(WithEnv(books, env), 5, kEntries);
    } catch (const AppendInDoubt&) {
      _exit(3);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  ASSERT_EQ(WaitFor(pid), 3);
  EXPECT_EQ(books.Mail(5).size(), 5010u) << "ten bytes of the charge stand";
  ASSERT_TRUE(PathExists(books.Data("SALE.5"))) << "left to the recovery";
  EXPECT_EQ(RecoverSales(books.config, 5), 1);
  EXPECT_EQ(books.Mail(5), old_mail + TextLines(PurchaseMessage("100", 2100)));
  EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_TRUE(PathExists(books.Data("TICKET.5")));
}

// Hidden names a dead writer left: those older than a minute are removed by
// the next visit; a younger one (a writer at work) stays; all are listed.
TEST(Leftovers, HiddenNamesOlderThanAMinuteAreRemoved) {
  Books books;
  const std::vector<std::string> old_names = {".TICKET.12.a1B2c3", ".PLAYER.VPH.Zz9yY8"};
  for (const std::string& name : old_names) {
    WriteFileBytes(books.Data(name), "x");
    const timeval past[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimes(books.Data(name).c_str(), past), 0);
  }
  WriteFileBytes(books.Data(".TICKET.13.q1w2e3"), "x");  // young
  WriteFileBytes(books.Data(".DRAWING.14"), "x");       // the drawing's own, not a leftover
  WriteFileBytes(books.Data(".TICKET.15.short"), "x");  // not a hidden name of a writer
  EXPECT_EQ(LeftoverNames(books.config).size(), 3u);
  EXPECT_EQ(RecoverSales(books.config, 5), 0);
  EXPECT_EQ(books.DataNames(), (std::vector<std::string>{".DRAWING.14", ".TICKET.13.q1w2e3", ".TICKET.15.short",
                                                          kJackpotFile, "VPH.LCK"}));
  EXPECT_EQ(LeftoverNames(books.config), std::vector<std::string>{books.Data(".TICKET.13.q1w2e3")});
  EXPECT_NE(books.Log().find(".TICKET.12.a1B2c3 was left by a program that died"), std::string::npos);
}

// A sale beside a drawing cut short inside its settlement, while another
// reader holds the drawing's journal: a shared hold (VPHCHECK reading) does
// not delay the sale, an exclusive one is waited out; either way the sale
// reads the journal and is refused, never adding its price to a jackpot the
// drawing has yet to settle.
TEST(SaleRace, ASaleWaitsOutAReaderOfTheDrawingsJournalAndIsRefused) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "held exclusively" : "held shared");
    Books books;
    const std::string journal = "DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\n";
    WriteFileBytes(books.Data(kDrawJournalFile), journal);
    FileHandle reader = OpenFile(books.Data(kDrawJournalFile), exclusive ? OpenMode::kUpdate : OpenMode::kReadShared);
    LockRange(reader, 0, 0, exclusive);
    int opened[2];
    ASSERT_EQ(pipe(opened), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(opened[0]);
      FaultEnv env;
      env.SetHook([&](FileChange change, const std::string& path) {
        if (change == FileChange::kOpen && path.find(kDrawJournalFile) != std::string::npos) {
          if (write(opened[1], "o", 1) != 1) _exit(4);
        }
        return 0;
      });
      try {
        SellTicket(WithEnv(books, env), 5, kEntries);
      } catch (const SaleWaitsForDrawing&) {
        _exit(3);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    close(opened[1]);
    char c = 0;
    // Exclusive: released only once the sale has tried again (a second
    // open), so it has been seen waiting.
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    if (exclusive) {
      ASSERT_EQ(read(opened[0], &c, 1), 1) << "the sale tried again";
    }
    reader.Close();
    EXPECT_EQ(WaitFor(pid), 3);
    close(opened[0]);
    EXPECT_EQ(ReadFileBytes(books.Data(kJackpotFile)), " 2000\r\n");
    EXPECT_EQ(ReadFileBytes(books.Data(kDrawJournalFile)), journal);
    EXPECT_FALSE(PathExists(books.Data("TICKET.5")));
    EXPECT_EQ(books.Mail(5), "");
  }
}

}  // namespace
