// The real VPH with one flush to the disk failing (strace's fault injection:
// the n-th fsync gives EIO or ENOSPC) at each flush a Gods purchase makes in
// turn.  A flush that fails before the charge is in the mailbox (the new
// mailbox's name among them) undoes the sale and ends the visit with the file
// named in error.log; one that fails once the charge is in leaves the sale
// standing with a doubt for VPHCHECK.  The flushes after that (the journal's
// last line, its removal) leave the sale standing with a line in error.log:
// whatever a power cut brings back of them, the next visit completes it
// without a second charge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "books/doubts.h"
#include "books/sale.h"
#include "file_io.h"
#include "lines.h"
#include "records.h"
#include "text.h"
#include "vph_run.h"

namespace {

const char kStrace[] = "/usr/bin/strace";

struct Injection {
  const char* error;
  int nth;
};

std::string FileOrEmpty(const std::string& path) { return PathExists(path) ? ReadFileBytes(path) : ""; }

// The file whose fsync strace failed ("" when none was reached), from its
// trace written with -y (descriptors shown with their paths).
std::string InjectedFile(const std::string& trace) {
  for (const std::string& line : SplitLines(trace, "\n")) {
    if (line.find("INJECTED") == std::string::npos) continue;
    const std::string::size_type open = line.find('<'), close = line.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      return line.substr(open + 1, close - open - 1);
    }
  }
  return "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(VphFlushFault, AFailedFlushAtEachStepOfAPurchaseUndoesItOrIsADoubt) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<Injection> rows;
  for (const char* error : {"EIO", "ENOSPC"}) {
    for (int n = 1; n <= 13; ++n) {
      rows.push_back({error, n});
    }
  }
  int reached = 0;
  std::vector<std::string> files(rows.size());
  const auto make = [](const Injection&) {
    auto install = std::make_unique<VphInstall>("100", " 2000");
    install->WriteDrop("1", SampleDrop("5"));
    return install;
  };
  ForEachConcurrently(rows, make, [&](const Injection& row, const VphInstall& install) {
    const std::string name = std::string(row.error) + " at fsync #" + std::to_string(row.nth);
    SCOPED_TRACE(name);
    // The first visit makes PLAYER.VPH, so that the flushes counted are the
    // purchase's own.
    RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string trace = install.Root("strace.out");
    const Visit visit = RunProgram(
        install.root(),
        {kStrace, "-f", "-y", "-o", trace, "-e", "trace=fsync", "-e",
         "inject=fsync:error=" + std::string(row.error) + ":when=" + std::to_string(row.nth),
         "/usr/bin/env", "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0",
         install.Prog("VPH"), "1"},
        {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}, {"Press a key to Continue", " "}});
    const std::string failed = InjectedFile(FileOrEmpty(trace));
    const std::string log = FileOrEmpty(install.Root("error.log"));
    const std::vector<Doubt> doubts = OutstandingDoubts(PosixEnv(), install.Data(""));
    const bool sold = PathExists(install.Data("TICKET.5"));
    const bool charge_in = EndsWith(failed, "/mail5.DAT");
    if (failed.empty()) {
      EXPECT_EQ(visit.status, 0);
      EXPECT_TRUE(sold) << "no flush failed: the sale ran to its end";
    } else if (charge_in) {
      EXPECT_TRUE(sold) << "the charge stands once it is in the mailbox";
      ASSERT_EQ(doubts.size(), 1u) << failed << "\n" << log;
      EXPECT_NE(doubts[0].text.find("could not confirm it on the disk"), std::string::npos);
      EXPECT_NE(log.find(install.Host("mail5.DAT")), std::string::npos) << log;
    } else if (visit.status != 0) {
      // Failed before the charge: undone, the file named.
      EXPECT_FALSE(sold) << failed;
      // A ticket is named as the sysop knows it, not by its hidden name.
      const bool hidden = failed.find("/.TICKET.5.") != std::string::npos;
      EXPECT_NE(log.find(hidden ? install.Data("TICKET.5") : failed), std::string::npos)
          << failed << "\n" << log;
      EXPECT_TRUE(doubts.empty());
    } else {
      // Only after SENT, the journal's last flushes: the sale stands, and
      // error.log says which flush failed.
      EXPECT_TRUE(sold) << failed;
      EXPECT_TRUE(EndsWith(failed, "/SALE.5") || EndsWith(failed, "/data")) << failed;
      EXPECT_NE(log.find(failed), std::string::npos) << failed << "\n" << log;
    }
    // The next visit settles whatever was left; then the books agree.
    const Visit next = RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    EXPECT_EQ(next.status, 0);
    const bool held = PathExists(install.Data("TICKET.5"));
    EXPECT_EQ(held, sold);
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), held ? " 2100\r\n" : " 2000\r\n");
    EXPECT_EQ(FileOrEmpty(install.Host("mail5.DAT")), held ? TextLines(PurchaseMessage("100", 2100)) : "");
    EXPECT_FALSE(PathExists(install.Data("SALE.5")));
    files[static_cast<std::size_t>(&row - rows.data())] = failed;
  });
  for (const std::string& failed : files) reached += failed.empty() ? 0 : 1;
  // Every flush of the purchase was met by some row, in both errors.
  EXPECT_GE(reached, 2 * 11);
}

}  // namespace
