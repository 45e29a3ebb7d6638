// The real VPH killed (SIGKILL, by strace's fault injection) at each change
// a Gods purchase makes in turn: the n-th pwrite64, ftruncate, fsync, link or
// unlink.  The player's next visit settles whatever the kill left, after which
// ticket, jackpot and charge agree: all three or none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "books/sale.h"
#include "file_io.h"
#include "records.h"
#include "text.h"
#include "vph_run.h"

namespace {

const char kStrace[] = "/usr/bin/strace";

struct Kill {
  std::string syscall;
  int nth;
};

TEST(VphKill, AKillAtEachChangeOfAPurchaseIsSettledByTheNextVisit) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<Kill> kills;
  for (int n = 1; n <= 9; ++n) kills.push_back({"pwrite64", n});
  for (const char* call : {"ftruncate", "link", "unlink", "renameat2"}) {
    for (int n = 1; n <= 2; ++n) kills.push_back({call, n});
  }
  // Every step of a sale is flushed before the journal notes it: a kill at
  // each of the first flushes.
  for (int n = 1; n <= 6; ++n) kills.push_back({"fsync", n});
  std::atomic<int> killed_runs{0}, journals{0};
  ForEachConcurrently(kills, UsualInstall(), [&](const Kill& kill, VphInstall& install) {
    const std::string name = kill.syscall + " #" + std::to_string(kill.nth);
    SCOPED_TRACE(name);
    install.WriteDrop("1", SampleDrop("5"));
    // The first visit creates PLAYER.VPH: make it beforehand, so that the
    // counted changes are the purchase's own and the record's.
    RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    const Visit killed = RunProgram(
        install.root(),
        {kStrace, "-f", "-o", "/dev/null", "-e", "inject=" + kill.syscall + ":signal=KILL:when=" + std::to_string(kill.nth),
         install.Prog("VPH"), "1"},
        {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}, {"Press a key to Continue", " "}});
    const bool journal_left = PathExists(install.Data("SALE.5"));
    const Visit next = RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    EXPECT_EQ(next.status, 0);
    const bool sold = PathExists(install.Data("TICKET.5"));
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), sold ? " 2100\r\n" : " 2000\r\n");
    const std::string mail = PathExists(install.Host("mail5.DAT")) ? ReadFileBytes(install.Host("mail5.DAT")) : "";
    EXPECT_EQ(mail, sold ? TextLines(PurchaseMessage("100", 2100)) : "");
    std::vector<std::string> data;
    for (const auto& e : std::filesystem::directory_iterator(install.Data(""))) {
      data.push_back(e.path().filename().string());
    }
    // GP.DAT, PLAYER.VPH, the sale lock VPH.LCK, and the ticket when sold.
    EXPECT_EQ(data.size(), sold ? 4u : 3u) << "a journal or a hidden file was left";
    if (journal_left) {
      EXPECT_NE(ReadFileBytes(install.Root("error.log")).find("Sale of TICKET.5: "), std::string::npos);
    }
    if (killed.status == 128 + 9) ++killed_runs;
    if (journal_left) ++journals;
    if (killed.status != 128 + 9) {
      EXPECT_TRUE(sold) << name << " was not reached, so the sale ran to its end";
    }
  });
  // Most of the injected kills hit the purchase, and many left a journal.
  EXPECT_GE(killed_runs, 14);
  EXPECT_GE(journals, 6);
}

// On NFS and GlusterFS, opening a name another node has just removed can
// give ESTALE.  The visit's look for its own dead sale (SALE.5, here one
// that died before its first line) meets it once, or at every open (1..4:
// the open and its three tries again): the name is looked up again and then
// taken as gone, and the purchase, which meets the journal again when it
// makes its own, settles it and goes through.
TEST(VphStale, AStaleNameIsTakenAsGoneNotAsADeviceError) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const char* when : {"1", "1..4"}) {
    SCOPED_TRACE(std::string("ESTALE at open ") + when);
    VphInstall install("100", " 2000");
    install.WriteDrop("1", SampleDrop("5"));
    WriteFileBytes(install.Data("SALE.5"), "");
    // LeakSanitizer cannot work under ptrace: off for this run of VPH.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const Visit visit = RunProgram(
        install.root(),
        {kStrace, "-f", "-o", "/dev/null", "-P", install.Data("SALE.5"), "-e",
         std::string("inject=openat:error=ESTALE:when=") + when, "/usr/bin/env",
         "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0",
         install.Prog("VPH"), "1"},
        {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}, {"Press a key to Continue", " "}});
    EXPECT_EQ(visit.status, 0) << visit.output;
    EXPECT_EQ(visit.output.find("Fatal"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
  }
}

// A caller buying while a drawing holds the sales off waits (the session's
// time limit and the sysop's keys looked at meanwhile): nothing of the sale
// is written until the drawing is over, and then it goes through.  The
// drawing starts as the caller chooses, after the visit's own recovery, and
// ends only once the door is seen in the sale's lock wait: the numbers on
// the caller's screen (flushed by that wait) and the door asleep between its
// tries.
TEST(VphLockWait, ASaleWaitsForTheDrawingThenGoesThrough) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  FileHandle drawing = OpenFile(install.Data("VPH.LCK"), OpenMode::kBytes);
  std::atomic<bool> held{false}, shown{false}, waiting{false}, written_while_held{true};
  std::thread ends([&] {
    for (int i = 0; i < 1000 && !waiting; ++i) {  // 10 s at most
      usleep(10000);
      waiting = held && shown && AsleepWaiting(ProcessRunning(install.Prog("VPH")));
    }
    written_while_held = PathExists(install.Data("TICKET.5")) || PathExists(install.Data("SALE.5"));
    drawing.Close();
  });
  const Visit visit = RunVph(install, {"1"},
                             {{"What do you wish to do? ", "p"},
                              {"Whadya Choose", "g",
                               [&] {
                                 LockRange(drawing, 0, 2, true);  // as a drawing holds them
                                 held = true;
                               }},
                              {"Your numbers are: ", "", [&] { shown = true; }},
                              {"Press a key to Continue", " "}});
  ends.join();
  ASSERT_TRUE(waiting) << "the sale was never seen waiting for the drawing\n" << visit.output;
  EXPECT_FALSE(written_while_held) << "the sale waited for the drawing";
  EXPECT_EQ(visit.status, 0);
  EXPECT_TRUE(PathExists(install.Data("TICKET.5")));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
}

// VPH.LCK held as a drawing holds it (the gate and the sales) until Release
// or `most_ms` have passed.
class DrawingHolds {
 public:
  DrawingHolds(const VphInstall& install, int most_ms)
      : file_(OpenFile(install.Data("VPH.LCK"), OpenMode::kBytes)) {
    LockRange(file_, 0, 2, true);
    thread_ = std::thread([this, most_ms] {
      for (int ms = 0; ms < most_ms && !release_; ms += 10) usleep(10000);
      held_ = false;
      file_.Close();
    });
  }
  ~DrawingHolds() { Release(); }
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool held() const { return held_; }

 private:
  FileHandle file_;
  std::atomic<bool> release_{false}, held_{true};
  std::thread thread_;
};

// Waiting for a drawing, the door keeps its watches: a caller who hangs up
// while the visit's own recovery waits ends the door at once, nothing
// written, the drop file as the host game left it.
TEST(VphLockWait, AHangUpWhileTheVisitWaitsForADrawingEndsTheDoor) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
  const std::string drop_before = ReadFileBytes(install.Host("INFO.1"));
  DrawingHolds drawing(install, 10000);
  const Visit visit = RunVph(install, {"1"}, {{"Varek's Wager Den v1.10", "\x04"}});
  const bool ended_while_held = drawing.held();
  drawing.Release();
  EXPECT_TRUE(ended_while_held) << "the door waited out the drawing after the hang-up";
  EXPECT_EQ(visit.status, 0);
  EXPECT_EQ(visit.output.find("You open the door"), std::string::npos);
  EXPECT_FALSE(PathExists(install.Data("TICKET.5")));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_EQ(ReadFileBytes(install.Host("INFO.1")), drop_before);
}

// A drawing that starts while the caller is at the window: the Gods' numbers
// are on the caller's screen while the sale waits for it, not only after.
TEST(VphLockWait, TheScreenBeforeTheSaleShowsWhileItWaits) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  FileHandle drawing = OpenFile(install.Data("VPH.LCK"), OpenMode::kBytes);
  std::atomic<bool> held{false}, released{false}, shown_while_held{false};
  std::thread ends([&] {
    while (!held) usleep(10000);
    // Held until the caller has seen the numbers (5 s at most), and a moment longer.
    for (int i = 0; i < 500 && !shown_while_held; ++i) usleep(10000);
    usleep(300000);
    released = true;
    drawing.Close();
  });
  const Visit visit = RunVph(
      install, {"1"},
      {{"What do you wish to do? ", "p"},
       {"Whadya Choose", "g",
        [&] {
          LockRange(drawing, 0, 2, true);  // the gate and the sales, as a drawing holds them
          held = true;
        }},
       {"One pebble in each hole.", "", [&] { shown_while_held = !released; }},
       {"Press a key to Continue", " "}});
  held = true;
  ends.join();
  EXPECT_EQ(visit.status, 0);
  EXPECT_TRUE(shown_while_held) << "the numbers came only once the drawing was over";
  EXPECT_TRUE(PathExists(install.Data("TICKET.5")));
}

}  // namespace
