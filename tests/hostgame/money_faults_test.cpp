// The money where a sale and a drawing meet, on the real VPH and VPHDRAW: a
// kill or a slow step staged with strace (a kill at the n-th system call on
// one file, a delay), a drawing started while a sale is under way, and the
// host game's mail pass.  The drawing's numbers come from a preload that
// makes getrandom(2) give known digits (1 2 3 4 5 6).  After the clean
// re-runs the books agree: every ticket scored was charged once and its price
// was in the jackpot it was scored against, every charge's price is in the
// jackpot, every winner is paid once and announced once, GP.DAT stays a
// number every program reads, and what nobody can decide is a doubt that
// says so, for VPHCHECK, without words that contradict it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "books/sale.h"
#include "file_io.h"
#include "mail.h"
#include "records.h"
#include "text.h"
#include "vph_run.h"

namespace {

const char kStrace[] = "/usr/bin/strace";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string FileText(const std::string& path) { return PathExists(path) ? ReadFileBytes(path) : ""; }

// "ASAN_OPTIONS=" the suite's options followed by `more`.
std::string SanitizerOptions(const std::string& more) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + more;
}

// strace arguments: `inject` at the syscalls on `path` (every path when empty).
std::vector<std::string> Strace(const std::string& path, const std::string& inject) {
  std::vector<std::string> argv = {kStrace, "-f", "-o", "/dev/null"};
  if (!path.empty()) {
    argv.push_back("-P");
    argv.push_back(path);
  }
  argv.push_back("-e");
  argv.push_back("inject=" + inject);
  return argv;
}

class Lottery {
 public:
  explicit Lottery(const std::string& jackpot = " 1000", const std::string& limit = "5000000",
                   const std::string& reset = "1000")
      : install_("100", jackpot) {
    install_.AddProgram("VPHDRAW", VPHDRAW_PATH);
    WriteFileBytes(install_.Prog(kConfigFile),
                   TextLinesOf({install_.Host(""), install_.Data(""), "reserved", "100", "01", "05",
                                "15", "5", reset, limit, "*"}));
    install_.WriteDrop("1", SampleDrop("5"));
    // The first visit makes PLAYER.VPH, so that a sale's counted system
    // calls are its own.
    RunVph(install_, {"1"}, {{"What do you wish to do? ", "l"}});
  }
  const VphInstall& install() const { return install_; }
  std::string Data(const std::string& name) const { return install_.Data(name); }
  std::string Host(const std::string& name) const { return install_.Host(name); }

  // VPHDRAW drawing 1 2 3 4 5 6, under `wrap` (strace) when given.
  Visit Draw(std::vector<std::string> wrap = {}) const {
    // The sanitizers' runtime is not first in a preloaded program, and
    // LeakSanitizer cannot work under ptrace.
    const std::string asan =
        SanitizerOptions(wrap.empty() ? ":verify_asan_link_order=0" : ":verify_asan_link_order=0:detect_leaks=0");
    wrap.insert(wrap.end(), {"/usr/bin/env", "LD_PRELOAD=" FIXED_RANDOM_PATH, "VPH_TEST_DIGITS=123456",
                             asan, install_.Prog("VPHDRAW")});
    return RunProgram(install_.root(), wrap, {});
  }

  // A purchase by the Gods on node 1 (player 5) under `wrap`; `at_pick` runs
  // just before the choice is made, that is before the sale.
  Visit Buy(std::vector<std::string> wrap, const std::function<void()>& at_pick = nullptr,
            const std::string& keys = "g") const {
    if (!wrap.empty()) {
      wrap.push_back("/usr/bin/env");
      wrap.push_back(SanitizerOptions(":detect_leaks=0"));
    }
    wrap.push_back(install_.Prog("VPH"));
    wrap.push_back("1");
    std::vector<ScriptStep> script = {{"What do you wish to do? ", "p"},
                                      {"Whadya Choose", keys, at_pick}};
    if (keys == "g") script.push_back({"Press a key to Continue", " "});
    return RunProgram(install_.root(), wrap, script);
  }

  // The player's next visit, which settles a sale that died.
  Visit Visit5() const { return RunVph(install_, {"1"}, {{"What do you wish to do? ", "l"}}); }

  // Starts a drawing in its own thread and returns once it holds its
  // journal (after its start-up, before its pause and the scan).
  void StartDrawing(Visit* result) {
    drawing_ = std::thread([this, result] { *result = Draw(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FileText(Data("VPHDRAW.JNL")).rfind("DRAW", 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void JoinDrawing() {
    if (drawing_.joinable()) drawing_.join();
  }

  // The books of player 5's ticket price 100 against the drawings' journal.
  void ExpectBooksAgree(std::int32_t jackpot_before) const {
    const std::string journal = FileText(Data("VPHDRAW.JNL"));
    const std::size_t charges = Count(FileText(Host("mail5.DAT")), "\r\n`b-100\r\n");
    const bool scored = journal.find("\r\nSCORED 5 ") != std::string::npos;
    const bool held = PathExists(Data(TicketName(5)));
    EXPECT_NO_THROW(ReadJackpotValue(Data(kJackpotFile))) << FileText(Data(kJackpotFile));
    if (scored) {
      EXPECT_EQ(charges, 1u) << "a ticket scored was charged once";
      EXPECT_NE(journal.find("\r\nSETTLE " + std::to_string(jackpot_before + 100) + " "), std::string::npos)
          << "and its price was in the jackpot it was scored against\n" << journal;
    } else {
      EXPECT_EQ(charges, held ? 1u : 0u) << "a ticket held for the next drawing is charged once";
    }
    if (!scored && held) {
      // Its price is in the jackpot the drawing left.
      const std::string::size_type at = journal.rfind("\r\nSETTLE ");
      ASSERT_NE(at, std::string::npos) << journal;
      const std::string settled = journal.substr(journal.find(' ', at + 9) + 1);
      EXPECT_EQ(ReadJackpotValue(Data(kJackpotFile)), std::stoi(settled) + 100) << journal;
    }
    EXPECT_EQ(PathExists(Data("SALE.5")), false) << "settled";
  }

 private:
  VphInstall install_;
  std::thread drawing_;
};

bool HaveStrace() { return access(kStrace, X_OK) == 0; }

// A sale that dies after its ticket exists while its journal still says it
// began, during a drawing: the drawing must not score a ticket that is then
// undone and never charged.
//
// Both this and the next: the sale is killed at the first call of `inject`
// on `path` (any file when empty) while a drawing starts; then the drawing,
// and player 5's next visit, and the books must agree.
void KillASaleDuringADrawing(Lottery& lottery, const std::string& path, const char* inject) {
  Visit drawing;
  const Visit sale = lottery.Buy(Strace(path, inject), [&] { lottery.StartDrawing(&drawing); });
  lottery.JoinDrawing();
  EXPECT_EQ(sale.status, 128 + 9);
  EXPECT_EQ(drawing.status, 0) << drawing.output;
  EXPECT_EQ(lottery.Visit5().status, 0);
  lottery.ExpectBooksAgree(1000);
}

TEST(MoneyFaults, AKilledSaleDuringADrawingLeavesNoTicketScoredUncharged) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Lottery lottery;
  KillASaleDuringADrawing(lottery, "", "unlink:signal=KILL:when=1");
}

// A sale killed after its journal says GP.DAT goes up by the price and
// before the write, during a drawing: the price must reach the jackpot of
// the charge, not be lost under the drawing's roll-over.
TEST(MoneyFaults, AChargeAlwaysHasItsPriceInTheJackpot) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Lottery lottery;
  KillASaleDuringADrawing(lottery, lottery.Data(kJackpotFile), "pwrite64:signal=KILL:when=1");
}

// A sale killed just before its charge reaches the mailbox, and the host
// game's mail pass then takes an older message out: nobody can tell whether
// the charge was there.  That is one doubt, recorded for VPHCHECK, in words
// that do not contradict themselves; the charge is not sent twice.
TEST(MoneyFaults, AChargeTheMailPassMayHaveTakenIsOneDoubt) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Lottery lottery;
  WriteFileBytes(lottery.Host("mail5.DAT"), TextLinesOf({"", "`b5", "an older message"}));
  const Visit sale = lottery.Buy(Strace(lottery.Host("mail5.DAT"), "pwrite64:signal=KILL:when=1"));
  EXPECT_EQ(sale.status, 128 + 9);
  EXPECT_EQ(TakeMail(lottery.Host(""), 5).size(), 3u);
  EXPECT_EQ(lottery.Visit5().status, 0);
  const std::string log = FileText(lottery.install().Root("error.log"));
  EXPECT_EQ(log.find("charge mailed"), std::string::npos) << log;
  const std::string doubts = FileText(lottery.Data("DOUBTS.VPH"));
  EXPECT_EQ(Count(doubts, "\r\nDOUBT ") + (doubts.rfind("DOUBT ", 0) == 0 ? 1 : 0), 1u) << doubts;
  for (const char* part : {"TICKET.5 (player 5)", "100 gold", "mail5.DAT", "not sent again"}) {
    EXPECT_NE(doubts.find(part), std::string::npos) << part << "\n" << doubts;
  }
  EXPECT_TRUE(PathExists(lottery.Data(TicketName(5)))) << "the ticket and the price stand";
  EXPECT_EQ(ReadFileBytes(lottery.Data(kJackpotFile)), " 1100\r\n");
}

// VPHDRAW killed at each point of a winner's payment, then run again: the
// winner (ticket 1 2 3 9 9 9 against 1 2 3 4 5 6, a prize of 10) is paid
// once and announced once.
TEST(MoneyFaults, AWinnerKilledAtAnyPointOfThePaymentIsPaidAndAnnouncedOnce) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct Row {
    const char* name;
    const char* file;
    const char* inject;
  } rows[] = {
      {"before the deposit", "mail3.DAT", "pwrite64:signal=KILL:when=1"},
      {"after the deposit, before the journal says so", "mail3.DAT", "close:signal=KILL:when=1"},
      {"after the news, before the journal says so", "LOGNOW.TXT", "close:signal=KILL:when=1"},
  };
  ForEachConcurrently(rows, [](const Row&) { return std::make_unique<Lottery>(); },
                      [](const Row& row, Lottery& lottery) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(lottery.Data(TicketName(3)), TextLinesOf({"1", "2", "3", "9", "9", "9"}));
    EXPECT_EQ(lottery.Draw(Strace(lottery.Host(row.file), row.inject)).status, 128 + 9);
    const Visit again = lottery.Draw();
    EXPECT_EQ(again.status, 0) << again.output << FileText(lottery.install().Root("error.log"));
    EXPECT_EQ(Count(FileText(lottery.Host("mail3.DAT")), "\r\n`b10\r\n"), 1u) << "paid once";
    const std::string news = FileText(lottery.Host("LOGNOW.TXT"));
    EXPECT_EQ(Count(news, "has won the Lottery"), 1u) << "announced once\n" << news;
    EXPECT_EQ(Count(news, "No one won"), 1u) << news;
  });
}

// Player 5's purchase by hand while the host game reads the mailbox (a
// shared lock on it): `waiting` runs once the sale is seen waiting for it
// with its price in (its journal past ADDED, no CHARGE, the mailbox tried
// twice meanwhile), then the host lets go, and then `after` runs while the
// sale goes on.  `reached`: the wait was seen.  With `failing`, the charge
// then fails: the mailbox is near a file size limit put on the door, which
// the message would pass.
Visit BuyWhileTheHostReadsTheMailbox(const Lottery& lottery, bool failing,
                                     const std::function<void()>& waiting, bool& reached,
                                     const std::function<void()>& after = [] {}) {
  const std::string mailbox = lottery.Host("mail5.DAT");
  if (failing) WriteFileBytes(mailbox, std::string(3900, 'x'));
  if (!PathExists(mailbox)) WriteFileBytes(mailbox, "");
  FileHandle host = OpenFile(mailbox, OpenMode::kBytes);
  LockRange(host, 0, 0, false);
  reached = false;
  std::thread reader([&] {
    bool added = false;
    for (int i = 0; i < 1000 && !added; ++i) {  // 10 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      added = FileText(lottery.Data("SALE.5")).find("\r\nADDED\r\n") != std::string::npos;
    }
    OpenWatch tries(mailbox);
    reached = added && tries.Seen(2) && FileText(lottery.Data("SALE.5")).find("CHARGE") == std::string::npos &&
              FileText(lottery.Data(kJackpotFile)) == " 1100\r\n";
    waiting();
    host.Close();
    after();
  });
  std::vector<std::string> wrap;
  if (failing) wrap = {"/usr/bin/prlimit", "--fsize=4096"};
  const Visit sale = lottery.Buy(wrap, nullptr, "p999999");
  reader.join();
  return sale;
}

// The charge waits for the host game reading the mailbox, and then goes in
// once.
TEST(MoneyFaults, TheChargeWaitsForTheHostGameReadingTheMailbox) {
  Lottery lottery(" 1000");
  WriteFileBytes(lottery.Host("mail5.DAT"), TextLinesOf({"", "`b5", "an older message"}));
  bool reached = false;
  const Visit sale = BuyWhileTheHostReadsTheMailbox(lottery, false, [] {}, reached);
  ASSERT_TRUE(reached) << "the charge was never seen waiting for the mailbox";
  EXPECT_EQ(sale.status, 0) << sale.output;
  EXPECT_EQ(FileText(lottery.Host("mail5.DAT")),
            TextLinesOf({"", "`b5", "an older message"}) + TextLines(PurchaseMessage("100", 1100)));
  EXPECT_EQ(ReadFileBytes(lottery.Data(kJackpotFile)), " 1100\r\n");
  EXPECT_FALSE(PathExists(lottery.Data("SALE.5")));
}

// The same sale whose charge then fails, with GP.DAT set below the price
// meanwhile (by hand, or by a program that resets it): the undo must not
// write a jackpot that every later reader refuses.  It leaves the jackpot as
// found and records one doubt.
TEST(MoneyFaults, AnUndoNeverWritesANegativeJackpot) {
  Lottery lottery(" 1000");
  bool reached = false;
  const Visit sale = BuyWhileTheHostReadsTheMailbox(
      lottery, true, [&] { WriteFileBytes(lottery.Data(kJackpotFile), " 50\r\n"); }, reached);
  ASSERT_TRUE(reached) << "the sale was never seen waiting for the mailbox with its price in";
  EXPECT_EQ(sale.status, 1) << "the charge failed";
  EXPECT_NO_THROW(ReadJackpotValue(lottery.Data(kJackpotFile))) << FileText(lottery.Data(kJackpotFile));
  EXPECT_EQ(ReadJackpotValue(lottery.Data(kJackpotFile)), 50) << "left as found";
  EXPECT_FALSE(PathExists(lottery.Data(TicketName(5))));
  EXPECT_FALSE(PathExists(lottery.Data("SALE.5")));
  const std::string doubts = FileText(lottery.Data("DOUBTS.VPH"));
  EXPECT_EQ(Count(doubts, "DOUBT "), 1u) << doubts;
  EXPECT_NE(doubts.find("less than the price of 100"), std::string::npos) << doubts;
}

// The undo of a failed charge waits for another program reading GP.DAT (a
// shared lock), then takes the price back: nothing is left to a recovery.
TEST(MoneyFaults, AnUndoWaitsForAReaderOfTheJackpot) {
  Lottery lottery(" 1000");
  bool reached = false, undo_waited = false;
  FileHandle reader;
  std::unique_ptr<OpenWatch> tries;
  const Visit sale = BuyWhileTheHostReadsTheMailbox(
      lottery, true,
      [&] {
        reader = OpenFile(lottery.Data(kJackpotFile), OpenMode::kBytes);
        LockRange(reader, 0, 0, false);
        tries = std::make_unique<OpenWatch>(lottery.Data(kJackpotFile));
      },
      reached,
      [&] {
        // GP.DAT tried twice while read: the undo waits, nothing taken back yet.
        undo_waited = tries->Seen(2) && FileText(lottery.Data("SALE.5")).find("UNDO") == std::string::npos &&
                      FileText(lottery.Data(kJackpotFile)) == " 1100\r\n";
        reader.Close();
      });
  ASSERT_TRUE(reached) << "the sale was never seen waiting for the mailbox with its price in";
  ASSERT_TRUE(undo_waited) << "the undo was never seen waiting for the reader of GP.DAT";
  EXPECT_EQ(sale.status, 1) << "the charge failed";
  EXPECT_EQ(ReadFileBytes(lottery.Data(kJackpotFile)), " 1000\r\n");
  EXPECT_FALSE(PathExists(lottery.Data(TicketName(5))));
  EXPECT_FALSE(PathExists(lottery.Data("SALE.5"))) << "undone, not left to a recovery";
  EXPECT_FALSE(PathExists(lottery.Data("DOUBTS.VPH")));
}

// A mailbox the host game deletes (an emptied one, by its mail pass) between
// the charge's open and its lock: the charge must reach the mailbox that
// bears the name, or the sale be undone, never go into the deleted file
// while the sale ends as sold.  The lock is held up by strace so that the
// deletion falls in between.
TEST(MoneyFaults, AChargeNeverGoesIntoAMailboxDeletedBeforeItsLock) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Lottery lottery(" 1000");
  const std::string mailbox = lottery.Host("mail5.DAT");
  WriteFileBytes(mailbox, TextLinesOf({"", "`b5", "an older message"}));
  OpenWatch opened(mailbox);
  bool deleted = false;
  std::thread host([&] {
    deleted = opened.Seen(1) && std::remove(mailbox.c_str()) == 0;
  });
  const Visit sale =
      lottery.Buy(Strace(mailbox, "fcntl:delay_enter=3000000:when=1"), nullptr, "p999999");
  host.join();
  ASSERT_TRUE(deleted) << "the mailbox was never seen opened by the charge";
  const bool sold = PathExists(lottery.Data(TicketName(5)));
  EXPECT_EQ(Count(FileText(mailbox), "\r\n`b-100\r\n"), sold ? 1u : 0u)
      << "the charge is where the host game reads it; status " << sale.status;
  EXPECT_EQ(ReadFileBytes(lottery.Data(kJackpotFile)), sold ? " 1100\r\n" : " 1000\r\n");
}

}  // namespace
