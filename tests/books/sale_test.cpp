// The sale of a ticket under faults: a disk that fills at each change of a
// file in turn, and a process killed (SIGKILL) at each change in turn.  After
// each, and after the recovery the next visit or the drawing runs, the
// ticket, the jackpot and the charge agree: all three or none, and nothing
// of the sale is left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "books/append_once.h"
#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/journal_file.h"
#include "books/locks.h"
#include "books/sale.h"
#include "books_dir.h"
#include "error.h"
#include "fault.h"
#include "fault_env.h"
#include "records.h"
#include "run_error.h"
#include "run_error.h"
#include "signal_child.h"
#include "temp_dir.h"
#include "text.h"

namespace {

const std::vector<std::string> kEntries = {" 3", " 7", " 0", " 1", " 9", " 4"};

class SaleFixture : public BooksDir {
 public:
  // All three or none, and no journal or hidden file left: true when sold.
  bool ExpectAgreement(int player = 5, int sold_before = 0) const {
    const std::string ticket = Data(TicketName(player));
    const bool sold = PathExists(ticket);
    const std::string mailbox = Host("mail" + std::to_string(player) + ".DAT");
    const std::string mail = PathExists(mailbox) ? ReadFileBytes(mailbox) : "";
    const int jackpot = 2000 + 100 * (sold_before + (sold ? 1 : 0));
    EXPECT_EQ(ReadFileBytes(Data(kJackpotFile)), NumberText(jackpot) + "\r\n");
    if (sold) {
      EXPECT_EQ(ReadFileBytes(ticket), TextLines(kEntries));
      EXPECT_EQ(mail, TextLines(PurchaseMessage("100", jackpot)));
    } else {
      EXPECT_EQ(mail, "");
    }
    std::vector<std::string> expected = {kJackpotFile, kSaleLockFile};
    for (const std::string& name : Names("data")) {
      if (name.rfind("TICKET.", 0) == 0) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names("data"), expected) << "a journal or a hidden file was left";
    return sold;
  }
};

// The fixture's configuration, its files reached through `env`.
Config WithEnv(const SaleFixture& f, FaultEnv& env) {
  Config config = f.config;
  config.env = &env;
  return config;
}

int CountChangesOfASale() {
  SaleFixture f;
  FaultEnv env;
  SellTicket(WithEnv(f, env), 5, kEntries);
  return env.count();
}

// Player 5's sale in a child killed at change k; the child's wait status.
int KilledSale(const SaleFixture& f, int k) {
  const pid_t pid = fork();
  if (pid == 0) {
    FaultEnv env;
    env.KillAt(k);
    try {
      SellTicket(WithEnv(f, env), 5, kEntries);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(Sale, CompleteSaleWritesTicketJackpotAndCharge) {
  SaleFixture f;
  EXPECT_EQ(SellTicket(f.config, 5, kEntries), 2100);
  EXPECT_TRUE(f.ExpectAgreement());
  EXPECT_EQ(RecoverSales(f.config), 0);
  EXPECT_EQ(f.Log(), "");
}

// A price that is not a whole number is refused before anything is written.
TEST(Sale, APriceThatIsNotAWholeNumberSellsNothing) {
  struct Row {
    const char* price;
    int code;
  } rows[] = {{"abc", kTypeMismatch}, {"-100", kTypeMismatch}, {"1e12", kTypeMismatch},
              {"", kInputPastEnd},    {"1.5", kTypeMismatch},  {"99999999999", kOverflow}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.price);
    SaleFixture f;
    f.config.ticket_price = row.price;
    try {
      SellTicket(f.config, 5, kEntries);
      ADD_FAILURE() << "sold";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, row.code);
      EXPECT_NE(std::string(error.what()).find("ticket price"), std::string::npos) << error.what();
    }
    EXPECT_EQ(f.Names("data"), std::vector<std::string>{kJackpotFile});  // nothing begun
    EXPECT_EQ(f.Names("host"), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2000\r\n");
  }
}

// A jackpot the price would take past 32 bits: the error names GP.DAT, what
// it holds and the price, and the sale is undone whole.
TEST(Sale, AJackpotAtTheCeilingSellsNothingAndSaysWhy) {
  SaleFixture f;
  WriteFileBytes(f.Data(kJackpotFile), " 2147483600\r\n");
  try {
    SellTicket(f.config, 5, kEntries);
    ADD_FAILURE() << "sold";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kOverflow);
    EXPECT_EQ(error.where, f.Data(kJackpotFile) +
                               " holds 2147483600: the ticket price of 100 would take it past 2147483647");
  }
  EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2147483600\r\n");
  EXPECT_EQ(f.Names("data"), (std::vector<std::string>{kJackpotFile, kSaleLockFile}));
  EXPECT_EQ(f.Names("host"), std::vector<std::string>{});
  // A price that takes it to the ceiling exactly is sold.
  WriteFileBytes(f.Data(kJackpotFile), " 2147483547\r\n");
  EXPECT_EQ(SellTicket(f.config, 5, kEntries), 2147483647);
  EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2147483647\r\n");
  EXPECT_EQ(ReadFileBytes(f.Host("mail5.DAT")), TextLines(PurchaseMessage("100", 2147483647)));
}

// The Env is asked about every change of a sale that the fault seam of the
// file layer is, in the same order, so that the fault tests below, which
// fail or kill each change the Env is asked about, miss none.  (A new file
// is asked about under the name it is to get: its hidden name comes with it.)
TEST(Sale, TheEnvIsAskedAboutEveryChangeTheSeamIs) {
  SaleFixture f;
  FaultEnv env;
  const auto named = [&f](const std::string& path) {
    return path.find("/." + TicketName(5) + ".") == std::string::npos ? path : f.Data(TicketName(5));
  };
  std::vector<std::pair<FileChange, std::string>> seam;
  SetFaultHook([&](FileChange change, const std::string& path) {
    seam.push_back({change, named(path)});
    return 0;
  });
  SellTicket(WithEnv(f, env), 5, kEntries);
  SetFaultHook(nullptr);
  std::vector<std::pair<FileChange, std::string>> asked;
  for (const EnvChange& change : env.changes()) {
    if (change.asked) asked.push_back({change.change, named(change.path)});
  }
  EXPECT_EQ(asked, seam);
  EXPECT_EQ(env.count(), static_cast<int>(seam.size()));
}

// A plain failure at any change is undone on the spot: no recovery needed.
TEST(Sale, AFullDiskAtEachChangeUndoesTheSale) {
  const int changes = CountChangesOfASale();
  ASSERT_GT(changes, 6);
  for (bool sticky : {false, true}) {
    for (int k = 1; k <= changes; ++k) {
      SCOPED_TRACE(std::string(sticky ? "stays full from change " : "fails once at change ") +
                   std::to_string(k));
      SaleFixture f;
      FaultEnv env;
      env.FailAt(k, ENOSPC, sticky);
      int code = 0;
      try {
        SellTicket(WithEnv(f, env), 5, kEntries);
      } catch (const RunError& error) {
        code = error.code;
      }
      if (!sticky) {
        // Only the removal of a finished sale's journal may fail quietly
        // (a recovery removes it), and, once the message is whole in the
        // mailbox (it stands), the SENT note; a flush of the mailbox or of
        // its new name that fails then is a doubt.
        if (code == 0) {
          const bool journal_left = PathExists(f.Data("SALE.5"));
          EXPECT_EQ(RecoverSales(f.config, 5), journal_left ? 1 : 0);
          EXPECT_TRUE(journal_left || k >= changes - 6)
              << "only the six changes after the message, before the removal";
          if (PathExists(f.Data(kDoubtsFile))) {
            const std::vector<Doubt> doubts = OutstandingDoubts(PosixEnv(), f.config.data_dir);
            ASSERT_EQ(doubts.size(), 1u) << "a failed flush of the charge is a doubt";
            EXPECT_NE(doubts[0].text.find("could not confirm it on the disk"), std::string::npos);
            std::filesystem::remove(f.Data(kDoubtsFile));
          }
        } else {
          EXPECT_EQ(code, kDiskFull);
          EXPECT_EQ(RecoverSales(f.config), 0) << "undone on the spot";
        }
      } else {
        RecoverSales(f.config, 5);  // what a full disk kept the undo from doing
        // A doubt of a charge whose flush failed, where the disk had room for it.
        std::filesystem::remove(f.Data(kDoubtsFile));
      }
      f.ExpectAgreement();
    }
  }
}

// A kill at any change leaves at most a journal, which the next visit of the
// player (or the drawing, for every player) settles and records.
TEST(Sale, AKillAtEachChangeIsSettledByTheNextRecovery) {
  const int changes = CountChangesOfASale();
  int completed = 0, undone = 0;
  for (int k = 1; k <= changes; ++k) {
    SCOPED_TRACE("killed at change " + std::to_string(k));
    SaleFixture f;
    ASSERT_TRUE(WIFSIGNALED(KilledSale(f, k))) << "change " << k << " was not reached";
    const bool journal_left = PathExists(f.Data("SALE.5"));
    const int settled = k % 2 == 0 ? RecoverSales(f.config, 5) : RecoverSales(f.config);
    EXPECT_EQ(settled, journal_left ? 1 : 0);
    if (journal_left) {
      EXPECT_NE(f.Log().find("Sale of TICKET.5: "), std::string::npos);
    }
    (f.ExpectAgreement() ? completed : undone) += 1;
  }
  EXPECT_GT(completed, 0);
  EXPECT_GT(undone, 0);
}

// A sale that died while changing GP.DAT is settled by the next change of
// GP.DAT, another player's sale, before that sale adds its own price.
TEST(Sale, ADeadJackpotChangeIsSettledBeforeTheNextOne) {
  const int changes = CountChangesOfASale();
  for (int k = 1; k <= changes; ++k) {
    SCOPED_TRACE("killed at change " + std::to_string(k));
    SaleFixture f;
    KilledSale(f, k);
    const std::int32_t six = SellTicket(f.config, 6, kEntries);
    RecoverSales(f.config);
    // Whichever of the two came first, each price is in once and each
    // message names the jackpot its sale made.
    const bool five = PathExists(f.Data("TICKET.5"));
    EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), NumberText(five ? 2200 : 2100) + "\r\n");
    EXPECT_EQ(ReadFileBytes(f.Host("mail6.DAT")), TextLines(PurchaseMessage("100", six)));
    if (five) {
      EXPECT_EQ(ReadFileBytes(f.Host("mail5.DAT")),
                TextLines(PurchaseMessage("100", six == 2100 ? 2200 : 2100)));
    } else {
      EXPECT_FALSE(PathExists(f.Host("mail5.DAT")) && !ReadFileBytes(f.Host("mail5.DAT")).empty());
    }
    EXPECT_FALSE(PathExists(f.Data("SALE.5")));
  }
}

// The journal of a sale still running is left alone by every recoverer.
TEST(Sale, ALiveSaleIsNotTouched) {
  SaleFixture f;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Stops at the jackpot's rewrite with the journal held.
    bool stopped = false;
    FaultEnv env;
    env.SetHook([&](FileChange, const std::string& path) {
      if (!stopped && path.find(kJackpotFile) != std::string::npos) {
        stopped = true;
        char c = 0;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      }
      return 0;
    });
    SellTicket(WithEnv(f, env), 5, kEntries);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(RecoverSales(f.config), 0);
  EXPECT_EQ(RecoverSales(f.config, 5), 0);
  EXPECT_TRUE(PathExists(f.Data("TICKET.5")));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(f.ExpectAgreement());
}

// An Env on which a dead sale's lock on its journal outlives the sale, as on
// a network filesystem (FUSE lets go of it when the file is released, after
// the process is gone): the lock is held by a description of this process
// until a recoverer begins to wait for it.
class LateReleaseEnv : public FaultEnv {
 public:
  LateReleaseEnv(bool network, int held) : network_(network), held_(held) {}
  ~LateReleaseEnv() override { Release(); }
  bool OnNetwork(const FileHandle&) override { return network_; }
  FileHandle OpenLockedWithin(const std::string& path, OpenMode mode, bool exclusive, int ms) override {
    if (path.find("SALE.5") != std::string::npos && held_ >= 0) {
      waited = true;
      Release();
    }
    return FaultEnv::OpenLockedWithin(path, mode, exclusive, ms);
  }
  void Release() {
    if (held_ >= 0) close(held_);
    held_ = -1;
  }
  bool waited = false;

 private:
  bool network_;
  int held_;
};

// On a network filesystem the player's next visit and the drawing wait for
// the lock of a sale killed a moment ago and settle the sale; on a local one
// a lock held is a live sale's, left alone until it is let go.
TEST(Sale, ADeadSalesLockThatOutlivesItIsWaitedForOnANetworkFilesystem) {
  const int changes = CountChangesOfASale();
  struct Row {
    const char* what;
    bool network, drawing;
  };
  for (const Row& row : {Row{"a visit on a network filesystem", true, false},
                         Row{"the drawing on a network filesystem", true, true},
                         Row{"a visit on a local filesystem", false, false}}) {
    SCOPED_TRACE(row.what);
    SaleFixture f;
    // A sale killed once its ticket and price are in, the charge not sent.
    int k = changes / 2;
    for (; k < changes; ++k) {
      SaleFixture probe;
      KilledSale(probe, k);
      if (PathExists(probe.Data("SALE.5")) && PathExists(probe.Data("TICKET.5"))) break;
    }
    ASSERT_LT(k, changes) << "no kill leaves a journal beside its ticket";
    ASSERT_TRUE(WIFSIGNALED(KilledSale(f, k)));
    const int held = open(f.Data("SALE.5").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    LateReleaseEnv env(row.network, held);
    const Config config = WithEnv(f, env);
    const int settled = row.drawing ? RecoverDeadSales(config).settled : RecoverSales(config, 5);
    EXPECT_EQ(env.waited, row.network);
    EXPECT_EQ(settled, row.network ? 1 : 0);
    EXPECT_EQ(PathExists(f.Data("SALE.5")), !row.network);
    env.Release();
    if (!row.network) {
      EXPECT_EQ(RecoverSales(f.config, 5), 1);  // once let go
    }
    EXPECT_TRUE(f.ExpectAgreement());
  }
}

// A journal still empty belongs to a sale that died creating it, before any
// ticket: a ticket beside it (a paid one, of this player's sale on another
// node) is left alone.  A sale that finds such a journal settles it and is
// tried again, as for a lock held.
TEST(Sale, AnEmptyDeadJournalTouchesNoTicketAndDoesNotStopTheNextSale) {
  SaleFixture f;
  WriteFileBytes(f.Data("TICKET.5"), TextLines(kEntries));
  WriteFileBytes(f.Data("SALE.5"), "");
  // Another writer's ticket on its way to its name (VPHNPC's) stays too.
  WriteFileBytes(f.Data(".TICKET.5.a1b2c3"), TextLines(kEntries));
  EXPECT_EQ(RecoverSales(f.config), 1);
  EXPECT_EQ(ReadFileBytes(f.Data("TICKET.5")), TextLines(kEntries));
  EXPECT_TRUE(PathExists(f.Data(".TICKET.5.a1b2c3")));
  std::filesystem::remove(f.Data(".TICKET.5.a1b2c3"));
  EXPECT_FALSE(PathExists(f.Data("SALE.5")));

  WriteFileBytes(f.Data("SALE.6"), "");
  try {
    SellTicket(f.config, 6, kEntries);
    ADD_FAILURE() << "sold past the journal";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kPermissionDenied);  // tried again by the caller's Step
  }
  EXPECT_FALSE(PathExists(f.Data("SALE.6")));
  EXPECT_EQ(SellTicket(f.config, 6, kEntries), 2100);
}

// A VPH.LCK the sale may only read (a drawing run as root made it) does not
// stop a sale: its shared lock needs reading only.
TEST(Sale, ALockFileOfAnotherUserDoesNotStopTheSale) {
  SaleFixture f;
  WriteFileBytes(f.Data(kSaleLockFile), "");
  FaultEnv env;
  auto refused = std::make_shared<int>(0);
  env.SetHook([refused](FileChange change, const std::string& path) {
    const bool lock = path.size() >= 7 && path.compare(path.size() - 7, 7, kSaleLockFile) == 0;
    if (change == FileChange::kOpen && lock && *refused == 0) {
      ++*refused;
      return EACCES;
    }
    return 0;
  });
  EXPECT_EQ(SellTicket(WithEnv(f, env), 5, kEntries), 2100);
  EXPECT_EQ(*refused, 1);
}

// A drawing cut short is left whole to the next VPHDRAW: a sale whose price
// or charge would change what that drawing still owes is refused before
// anything changes; one beside a drawing that owes nothing of the jackpot or
// of the player's mailbox goes through and leaves the journal as it is.
TEST(Sale, ADrawingCutShortIsLeftToVphdraw) {
  const char* const kDeposit5 = "DEPOSIT 5 3 600 0 0 0 0 .41 /x/mail5.DAT\r\n";
  const char* const kDeposit7 = "DEPOSIT 7 3 600 0 0 0 0 .41 /x/mail7.DAT\r\n";
  struct Row {
    std::string journal;
    bool sells;
  } rows[] = {
      {"DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\n", false},       // cut inside its settlement
      {"DRAW 2\r\nSCORED 3 0\r\nSCANNED\r\n", false},             // before its roll-over
      {"DRAW 2\r\nSCORED 3 6\r\n", false},                          // a grand prize, not reset
      {"DRAW 2\r\nSCORED 3 4\r\n", false},                          // a prize still to work out
      {std::string("DRAW 2\r\nSCORED 3 4\r\n") + kDeposit7 + "UNPAID 7\r\n", false},
      {std::string("DRAW 2\r\nSCORED 5 3\r\n") + kDeposit5, false},  // this player's deposit
      {std::string("DRAW 2\r\nSCORED 7 3\r\n") + kDeposit7, true},   // another's
      {std::string("DRAW 2\r\nSCORED 5 3\r\n") + kDeposit5 + "PAID 5\r\n", true},
      {"DRAW 2\r\nSCORED 3 1\r\n", true},                           // stopped within the scan
      {"DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\nSETTLED\r\n", true},  // only its news owed
      {"DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\n END\r\n", false},  // padding ends the text
      {"DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\nSETTLED\r\nEND\r\n", true},
      // A journal that cannot be read is VPHDRAW's to refuse: left untouched.
      {"DRAW 2\r\nSETTLE 1000 50\r\nBOGUS\r\n", true},
      // ... and so is one whose lines VPHDRAW reads but refuses, read here as
      // VPHDRAW reads it: a form it does not finish, a line out of its place.
      {"DRAW 1\r\nSCANNED\r\nSETTLE 2000 4000\r\n", true},
      {"DRAW 2\r\nSCANNED\r\nSETTLE 2000 4000\r\nSCORED 200 3\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.journal);
    SaleFixture f;
    WriteFileBytes(f.Data(kDrawJournalFile), row.journal);
    const auto untouched = [&] {
      EXPECT_EQ(ReadFileBytes(f.Data(kDrawJournalFile)), row.journal);
      std::filesystem::remove(f.Data(kDrawJournalFile));
    };
    if (row.sells) {
      EXPECT_EQ(SellTicket(f.config, 5, kEntries), 2100);
      untouched();
      EXPECT_TRUE(f.ExpectAgreement());
    } else {
      try {
        SellTicket(f.config, 5, kEntries);
        ADD_FAILURE() << "sold";
      } catch (const SaleWaitsForDrawing& refused) {
        EXPECT_NE(std::string(refused.what()).find("run VPHDRAW to finish it"), std::string::npos)
            << refused.what();
      }
      untouched();
      EXPECT_FALSE(f.ExpectAgreement());
      EXPECT_NE(f.Log().find("refused, nothing changed"), std::string::npos);
    }
  }
}

// The passage of a sale through VPH.LCK: the gate (byte 0) is taken shared,
// so another holding it shared stops no sale, and is let go once the sale
// holds its byte (1), so a drawing's gate closes on sales yet to come only.
// The drawing's gate lock keeps to its byte: it is held while a running sale
// still holds byte 1.
TEST(SaleLock, TheGateIsPassedSharedAndEachLockKeepsToItsByte) {
  SaleFixture f;
  const std::string lock = f.Data(kSaleLockFile);
  WriteFileBytes(lock, "");
  {
    FileHandle other = OpenLocked(lock, OpenMode::kBytes, false, 0, 1);  // another sale at the gate
    EXPECT_EQ(SellTicket(f.config, 5, kEntries), 2100);
  }
  {
    const SaleLockHold sale = HoldSaleLock(PosixEnv(), f.config.data_dir);
    EXPECT_EQ(RunErrorCode([&] { OpenLocked(lock, OpenMode::kBytes, true, 0, 1); }), 0)
        << "the gate was let go";
    EXPECT_EQ(RunErrorCode([&] { OpenLocked(lock, OpenMode::kBytes, true, 1, 1); }), kPermissionDenied)
        << "the sale's byte is held";
    FileHandle drawing;
    EXPECT_EQ(RunErrorCode([&] { HoldDrawingLock(PosixEnv(), f.config.data_dir, drawing); }), kPermissionDenied)
        << "the running sale is waited for";
    EXPECT_EQ(RunErrorCode([&] { OpenLocked(lock, OpenMode::kBytes, false, 0, 1); }), kPermissionDenied)
        << "the drawing's gate is closed meanwhile";
  }
  FileHandle free_again;
  EXPECT_TRUE(HoldDrawingLock(PosixEnv(), f.config.data_dir, free_again));
}

// VPH.LCK stays open from one hold to the next, but nothing stays locked:
// after a sale, and after one that failed, a drawing gets every byte at once.
// A lock file removed and made anew meanwhile is the one the next sale
// holds, and a forked child's sale holds its own, so that its end does not
// end the parent's hold.
TEST(Sale, TheSaleLockKeptOpenHoldsNothingBetweenSales) {
  SaleFixture f;
  const std::string lock = f.Data(kSaleLockFile);
  EXPECT_EQ(SellTicket(f.config, 5, kEntries), 2100);
  { FileHandle drawing = OpenLocked(lock, OpenMode::kBytes, true, 0, 3); }
  EXPECT_EQ(RunErrorCode([&] { SellTicket(f.config, 5, kEntries); }), kFileAlreadyExists);
  { FileHandle drawing = OpenLocked(lock, OpenMode::kBytes, true, 0, 3); }

  std::filesystem::remove(lock);
  {
    FileHandle drawing = OpenLocked(lock, OpenMode::kBytes, true, 0, 2);  // a drawing's new file
    EXPECT_EQ(RunErrorCode([&] { SellTicket(f.config, 6, kEntries); }), kPermissionDenied);
  }
  EXPECT_EQ(SellTicket(f.config, 6, kEntries), 2200);

  const SaleLockHold parent = HoldSaleLock(PosixEnv(), f.config.data_dir);
  const pid_t child = fork();
  if (child == 0) {
    try {
      SellTicket(f.config, 7, kEntries);
    } catch (const RunError&) {
      _exit(1);
    }
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  FileHandle drawing = OpenFile(lock, OpenMode::kBytes);
  EXPECT_EQ(RunErrorCode([&] { LockRange(drawing, 1, 1, true); }), kPermissionDenied)
      << "the child's sale ended the parent's hold";
  EXPECT_TRUE(f.ExpectAgreement(7, 2));
}

// Many sales at once from separate processes: not one price is lost.
TEST(Sale, ConcurrentSalesLoseNoPrice) {
  SaleFixture f;
  std::vector<pid_t> pids;
  for (int player = 0; player < 12; ++player) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (;;) {
        try {
          SellTicket(f.config, player, kEntries);
          _exit(0);
        } catch (const RunError& error) {
          if (error.code != kPermissionDenied) _exit(1);
          usleep(1000);  // the GP.DAT lock was held: try again, as Step does
        }
      }
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 3200\r\n");
  EXPECT_EQ(RecoverSales(f.config), 0);
}

}  // namespace

namespace {

// The journal of a sale that died after its line `last`, as SellTicket
// writes it: the price 100 going from 2000 to 2100, then the charge's plan,
// then the note that the charge is in.
std::string DeadSaleJournal(const std::string& last, const AppendPlan& plan = AppendPlan{}) {
  std::vector<std::string> lines = {"SALE 2 5 100", "TICKET", "JACKPOT 2000 2100", "ADDED",
                                    JournalLine("CHARGE", AppendPlanFields(plan)), "SENT"};
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    kept.push_back(line);
    if (line.rfind(last, 0) == 0) break;
  }
  return TextLines(kept) + std::string(200, ' ');
}

// A sale that died while changing GP.DAT (adding its price, or taking it
// back in an undo) is finished by the value GP.DAT holds: the old value gets
// the new one, the new value stays, and a third value (a sysop's edit) is
// left as found and is a doubt.  The same by the player's next visit and by
// another player's sale, which settles it before its own change.
TEST(Sale, ADeadJackpotChangeOrUndoIsDecidedByTheValueFound) {
  struct Row {
    const char* name;
    std::string journal;
    const char* gp_before;
    const char* gp_after;  // the dead sale settled (before player 6's sale, if any)
    bool sold;             // ticket and charge stand
    bool doubt;
  } rows[] = {
      {"adding, GP.DAT at from", DeadSaleJournal("JACKPOT"), " 2000", " 2100", true, false},
      {"adding, GP.DAT at to", DeadSaleJournal("JACKPOT"), " 2100", " 2100", true, false},
      {"adding, GP.DAT at a third value", DeadSaleJournal("JACKPOT"), " 2500", " 2500", true, true},
      {"undoing, GP.DAT at from", TextLines({"SALE 2 5 100", "TICKET", "JACKPOT 2000 2100", "ADDED",
                                             "UNDO 2100 2000"}) + std::string(100, ' '),
       " 2100", " 2000", false, false},
      {"undoing, GP.DAT at to", TextLines({"SALE 2 5 100", "TICKET", "JACKPOT 2000 2100", "ADDED",
                                           "UNDO 2100 2000"}) + std::string(100, ' '),
       " 2000", " 2000", false, false},
      {"undoing, GP.DAT at a third value", TextLines({"SALE 2 5 100", "TICKET", "JACKPOT 2000 2100",
                                                      "ADDED", "UNDO 2100 2000"}) + std::string(100, ' '),
       " 2500", " 2500", false, true},
  };
  for (bool by_other_sale : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (by_other_sale ? ", settled by another sale" : ""));
      SaleFixture f;
      WriteFileBytes(f.Data(kJackpotFile), std::string(row.gp_before) + "\r\n");
      WriteFileBytes(f.Data("TICKET.5"), TextLines(kEntries));
      WriteFileBytes(f.Data("SALE.5"), row.journal);
      std::int32_t after = static_cast<std::int32_t>(TextValue(row.gp_after));
      if (by_other_sale) {
        const std::int32_t six = SellTicket(f.config, 6, kEntries);
        after += 100;
        EXPECT_EQ(six, after) << "player 6's price added to the settled value";
        EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), NumberText(after) + "\r\n");
        EXPECT_TRUE(PathExists(f.Data("SALE.5"))) << "only the jackpot change is settled";
      }
      EXPECT_EQ(RecoverSales(f.config, 5), 1);
      EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), NumberText(after) + "\r\n");
      EXPECT_EQ(PathExists(f.Data("TICKET.5")), row.sold);
      const std::string mail = PathExists(f.Host("mail5.DAT")) ? ReadFileBytes(f.Host("mail5.DAT")) : "";
      EXPECT_EQ(mail.find("`b-100") != std::string::npos, row.sold);
      EXPECT_EQ(OutstandingDoubts(PosixEnv(), f.config.data_dir).size(), row.doubt ? 1u : 0u) << f.Log();
      EXPECT_FALSE(PathExists(f.Data("SALE.5")));
    }
  }
}

// A sale whose charge fails undoes its price; a sale that died changing
// GP.DAT meanwhile (its journal found only now) is settled first, under the
// same GP.DAT lock, so that the value found decides it and the undo takes
// back exactly this sale's price.
TEST(Sale, AnUndoSettlesADeadJackpotChangeFirst) {
  SaleFixture f;
  FaultEnv env;
  env.SetHook([&f](FileChange change, const std::string& path) {
    if (change != FileChange::kWrite || path != f.Host("mail6.DAT")) return 0;
    // Player 5's sale died adding its price to the jackpot player 6's made.
    WriteFileBytes(f.Data("TICKET.5"), TextLines(kEntries));
    WriteFileBytes(f.Data("SALE.5"),
                   TextLines({"SALE 2 5 100", "TICKET", "JACKPOT 2100 2200"}) + std::string(200, ' '));
    return EIO;
  });
  EXPECT_EQ(RunErrorCode([&] { SellTicket(WithEnv(f, env), 6, kEntries); }), kDeviceIOError);
  EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2100\r\n") << "player 5's price in, player 6's out";
  EXPECT_FALSE(PathExists(f.Data("TICKET.6")));
  EXPECT_FALSE(PathExists(f.Data("SALE.6")));
  EXPECT_NE(f.Log().find("Sale of TICKET.5: jackpot change finished"), std::string::npos) << f.Log();
  EXPECT_EQ(RecoverSales(f.config, 5), 1);
  EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(ReadFileBytes(f.Host("mail5.DAT")), TextLines(PurchaseMessage("100", 2200)));
  EXPECT_EQ(OutstandingDoubts(PosixEnv(), f.config.data_dir).size(), 0u) << f.Log();
}

// A journal that cannot be read (a damaged line, a number out of range, the
// earlier form) is recorded and refused: the sale is left as found, nothing
// is guessed, and the visit ends with the error naming the journal.
TEST(Sale, AJournalThatCannotBeReadIsRefusedNotGuessed) {
  for (const std::string& journal :
       {std::string("SALE\r\n"),  // a SALE line without its fields
        std::string("SALE 2 5 100\r\nTICKET\r\nJACKPOT 2000 99999999999\r\n"),
        std::string("SALE 2 5 100\r\nTICKET\r\nJACK\x01POT 2000 2100\r\n"),
        std::string("SALE 2 5 100\r\nADDED\r\n"),
        std::string("A\r\n 2000\r\n 2100\r\n 0\r\n100\r\n")}) {
    SCOPED_TRACE(journal);
    SaleFixture f;
    WriteFileBytes(f.Data("TICKET.5"), TextLines(kEntries));
    WriteFileBytes(f.Data("SALE.5"), journal);
    try {
      RecoverSales(f.config, 5);
      ADD_FAILURE() << "guessed";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kInternalError);
      EXPECT_NE(std::string(error.what()).find("SALE.5"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadFileBytes(f.Data("SALE.5")), journal) << "left as found";
    EXPECT_TRUE(PathExists(f.Data("TICKET.5")));
    EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2000\r\n");
    EXPECT_NE(f.Log().find("settle it by hand"), std::string::npos) << f.Log();
    EXPECT_NE(UnreadableSaleJournal(f.config, 5), "");
  }
}

// A sale that died while mailing is mailed once: not again when its message
// stands at or after the recorded place (a prize may follow it), and not at
// all once the host game cut the mailbox, since charging twice is the worse
// mistake; that doubt is recorded for the sysop.  A message cut short at the
// end of the mailbox is written again over its start; one whose charge line
// is whole counts as sent.
TEST(Sale, ADeadMailingIsNeverChargedTwice) {
  const std::string message = TextLines(PurchaseMessage("100", 2100));
  const std::size_t charge_end = TextLines({"", "`b-100"}).size();
  const std::string earlier = TextLines({"", "`b5", "an older message"});
  const std::string prize = TextLines({"", "`b32", "a prize"});
  // stamp: the mailbox's change time is still the one the journal recorded
  // with the place (kSame), or differs in its seconds or nanoseconds only.
  enum Stamp { kSame, kOtherSeconds, kOtherNanoseconds };
  // Unless a row says otherwise: the journal ends at its CHARGE line, the
  // plan's decisive part is the charge line, and the mailbox is there.
  enum Kind { kPlain, kSent, kNoDecisivePart, kMailboxDeleted };
  struct Row {
    const char* name;
    std::string mailbox;
    std::size_t mail_at;
    Stamp stamp;
    std::string expected;
    bool doubt;  // recorded for the sysop
    Kind kind = kPlain;
  } rows[] = {
      {"message in place", earlier + message, earlier.size(), kOtherSeconds, earlier + message, false},
      {"message, then a prize", earlier + message + prize, earlier.size(), kOtherSeconds,
       earlier + message + prize, false},
      {"killed before the append", earlier, earlier.size(), kSame, earlier + message, false},
      {"killed before the append into no mailbox", "", 0, kSame, message, false},
      // The mailbox changed since and the message is not in it: taken out
      // by the host game with its charge, or never written.
      {"the host took the mail", "", earlier.size(), kOtherSeconds, "", true},
      {"the host took the mail, the mailbox empty before", "", 0, kOtherSeconds, "", true},
      {"the host took the mail, then a prize", prize, 0, kOtherSeconds, prize, true},
      {"changed since, same length", earlier, earlier.size(), kOtherSeconds, earlier, true},
      {"changed since, the stamp other in nanoseconds only", earlier, earlier.size(),
       kOtherNanoseconds, earlier, true},
      // A write cut short (a file size limit killed the sale part-way).
      {"cut short inside its charge line", earlier + message.substr(0, 5), earlier.size(),
       kOtherSeconds, earlier + message, false},
      {"cut short after its charge line", earlier + message.substr(0, 60), earlier.size(),
       kOtherSeconds, earlier + message, false},
      {"cut short, then a prize", earlier + message.substr(0, 60) + prize, earlier.size(),
       kOtherSeconds, earlier + message.substr(0, 60) + prize, false},
      {"cut exactly at the end of the charge, then a prize",
       earlier + message.substr(0, charge_end) + prize, earlier.size(), kOtherSeconds,
       earlier + message.substr(0, charge_end) + prize, false},
      {"cut one byte before the end of the charge, then a prize",
       earlier + message.substr(0, charge_end - 1) + prize, earlier.size(), kOtherSeconds,
       earlier + message.substr(0, charge_end - 1) + prize, true},
      // Killed after its SENT line, and the host game's mail pass took the
      // message out since: it was sent, which is no doubt.
      {"sent, then the host took the mail", "", earlier.size(), kOtherSeconds, "", false, kSent},
      // A plan with no decisive part is done only when its bytes stand whole.
      {"no decisive part, other bytes at the place", earlier + prize, earlier.size(), kOtherSeconds,
       earlier + prize, true, kNoDecisivePart},
      // The mailbox deleted since (by hand, or a host game that deletes a
      // mailbox it has emptied): nobody can tell, and the recovery goes on.
      {"the mailbox deleted", "", earlier.size(), kOtherSeconds, "", true, kMailboxDeleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SaleFixture f;
    WriteFileBytes(f.Data(kJackpotFile), " 2100\r\n");
    WriteFileBytes(f.Data("TICKET.5"), TextLines(kEntries));
    WriteFileBytes(f.Host("mail5.DAT"), row.mailbox);
    struct stat st {};
    ASSERT_EQ(stat(f.Host("mail5.DAT").c_str(), &st), 0);
    AppendPlan plan;
    plan.path = f.Host("mail5.DAT");
    plan.at = static_cast<off_t>(row.mail_at);
    plan.bytes = message;
    plan.decisive = row.kind == kNoDecisivePart ? 0 : charge_end;
    plan.stamp_s = row.stamp == kOtherSeconds ? st.st_ctim.tv_sec - 5 : st.st_ctim.tv_sec;
    plan.stamp_ns = (st.st_ctim.tv_nsec + (row.stamp == kOtherNanoseconds ? 1 : 0)) % 1000000000;
    WriteFileBytes(f.Data("SALE.5"), DeadSaleJournal(row.kind == kSent ? "SENT" : "CHARGE", plan));
    if (row.kind == kMailboxDeleted) std::filesystem::remove(f.Host("mail5.DAT"));
    EXPECT_EQ(RecoverSales(f.config), 1);
    EXPECT_EQ(PathExists(f.Host("mail5.DAT")) ? ReadFileBytes(f.Host("mail5.DAT")) : "", row.expected);
    EXPECT_EQ(ReadFileBytes(f.Data(kJackpotFile)), " 2100\r\n");
    EXPECT_TRUE(PathExists(f.Data("TICKET.5")));
    EXPECT_FALSE(PathExists(f.Data("SALE.5")));
    const std::vector<Doubt> doubts = OutstandingDoubts(PosixEnv(), f.config.data_dir);
    EXPECT_EQ(doubts.size(), row.doubt ? 1u : 0u) << f.Log();
    if (row.doubt && !doubts.empty()) {
      EXPECT_NE(doubts[0].text.find("it is not sent again"), std::string::npos) << doubts[0].text;
      EXPECT_NE(f.Log().find("Doubt 1: Sale of TICKET.5 (player 5)"), std::string::npos) << f.Log();
      EXPECT_EQ(f.Log().find("charge mailed"), std::string::npos) << "no words that contradict it";
    }
  }
}

}  // namespace
