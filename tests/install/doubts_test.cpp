// VPHCHECK's list of what a recovery could not decide: the doubts of
// DOUBTS.VPH and the journals that cannot be read, each with the command that
// clears it, which then clears exactly that one.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "books/doubts.h"
#include "check_user.h"
#include "lines.h"
#include "temp_dir.h"

namespace {

struct CheckResult {
  int status;
  std::string out;
};

// VPHCHECK with `args`, under the command `wrap` when given (strace).
CheckResult Check(const std::string& args, const std::string& wrap = "") {
  const std::string command =
      wrap + std::string(VPHCHECK_PATH) + " --user " + CheckUser() + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int wait = ::pclose(pipe);
  return {WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, out};
}

class Installation {
 public:
  Installation() {
    ::chmod(dir_.c_str(), 0755);
    for (const std::string& sub : {data_, host_}) MakeCheckUsersDirectory(sub);
    for (const char* program : {"VPH", "VPHDRAW", "VPHNPC"}) {
      WriteFileBytes(dir_ + program, "#!/bin/sh\n");
      ::chmod((dir_ + program).c_str(), 0755);
    }
    std::string config;
    for (const std::string& line : {host_, data_, std::string("reserved"), std::string("100"),
                                    std::string("01"), std::string("05"), std::string("15"),
                                    std::string("5"), std::string("1000"), std::string("5000000"),
                                    std::string("*")}) {
      config += line + "\r\n";
    }
    WriteFileBytes(dir_ + "VPH.CFG", config);
    Data("GP.DAT", " 1000\r\n");
  }
  void Data(const std::string& name, const std::string& bytes) const {
    WriteFileBytes(data_ + name, bytes);
    ::chmod((data_ + name).c_str(), 0666);
  }
  const std::string& dir() const { return dir_; }
  const std::string& data() const { return data_; }

 private:
  TempDir temp_;
  std::string dir_ = temp_.path();
  std::string data_ = dir_ + "data/";
  std::string host_ = dir_ + "host/";
};

TEST(CheckDoubts, EveryOutstandingDoubtIsListedUntilItsCommandClearsIt) {
  Installation inst;
  ASSERT_EQ(Check(inst.dir()).status, 0) << Check(inst.dir()).out;
  EXPECT_EQ(RecordDoubt(PosixEnv(), inst.data(), "Sale of TICKET.5 (player 5): the charge of 100 gold ..."), 1);
  EXPECT_EQ(RecordDoubt(PosixEnv(), inst.data(), "Player: 7  Amount: 80  the prize ..."), 2);
  ::chmod((inst.data() + kDoubtsFile).c_str(), 0666);
  inst.Data("SALE.9", "SALE 2 9 100\r\nTICKET\r\nJACKPOT 1000 x1100\r\n");  // damaged
  inst.Data("SALE.12", "A\r\n 1000\r\n 1100\r\n 0\r\n100\r\n");                // the earlier form
  inst.Data("VPHDRAW.JNL", "DRAW\r\nSCORED 4 3\r\nPAY 4 3 80\r\n");           // cut short, earlier form

  CheckResult run = Check(inst.dir());
  EXPECT_EQ(run.status, 1);
  for (const char* line : {"Doubt 1 of ", "(dealt with: VPHCHECK --clear 1)", "Doubt 2 of ",
                           "(dealt with: VPHCHECK --clear 2)", "SALE.9 line 3",
                           "(dealt with: VPHCHECK --clear SALE.9)", "journal of the earlier form",
                           "(dealt with: VPHCHECK --clear SALE.12)", "VPHDRAW.JNL is a journal of an earlier",
                           "(dealt with: VPHCHECK --clear VPHDRAW.JNL)"}) {
    EXPECT_EQ(Count(run.out, line), 1u) << line << "\n" << run.out;
  }

  EXPECT_EQ(Check("--clear 1 " + inst.dir()).status, 0);
  EXPECT_EQ(Check("--clear 1 " + inst.dir()).status, 1) << "cleared once";
  EXPECT_EQ(Check("--clear 3 " + inst.dir()).status, 1) << "no such doubt";
  EXPECT_EQ(Check("--clear SALE.5 " + inst.dir()).status, 1) << "no such journal";
  EXPECT_EQ(Check("--clear 9999999999 " + inst.dir()).status, 1) << "no such doubt";
  // A WHAT of neither form is said to be one, as a wrong command line.
  for (const char* what : {"abc", "-1", "SALE.", "SALE.x", "1e3"}) {
    const CheckResult wrong = Check(std::string("--clear '") + what + "' " + inst.dir());
    EXPECT_EQ(wrong.status, 2) << what;
    EXPECT_NE(wrong.out.find("name a doubt by its number"), std::string::npos) << what << wrong.out;
  }
  // A WHAT left empty, or two of them, is a wrong command line (status 2):
  // nothing is cleared and the installation is not checked instead.
  for (const char* args : {"--clear '' ", "--clear 2 --clear 1 "}) {
    const CheckResult wrong = Check(args + inst.dir());
    EXPECT_EQ(wrong.status, 2) << args;
    EXPECT_NE(wrong.out.find("usage: VPHCHECK"), std::string::npos) << args << wrong.out;
  }
  run = Check(inst.dir());
  EXPECT_EQ(Count(run.out, "Doubt 1 of "), 0u) << run.out;
  EXPECT_EQ(Count(run.out, "Doubt 2 of "), 1u) << run.out;
  for (const char* what : {"2", "SALE.9", "SALE.12", "VPHDRAW.JNL"}) {
    EXPECT_EQ(Check(std::string("--clear ") + what + " " + inst.dir()).status, 0) << what;
  }
  run = Check(inst.dir());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  // A doubt recorded after the clearing gets a number never used before.
  EXPECT_EQ(RecordDoubt(PosixEnv(), inst.data(), "another"), 3);
}

// A doubt line damaged by hand or by the disk is never passed over in
// silence: VPHCHECK names its line, beside the doubts it can read.
TEST(CheckDoubts, ADamagedDoubtLineIsListedNotHidden) {
  const std::string first = "DOUBT 1 12-25-2026 01:00:00 first\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    std::string said = kDoubtsFile + std::string(" line 2 is not a doubt this program can read");
  } rows[] = {
      {"no date, time or text", first + "DOUBT 2\r\n"},
      {"not a number", first + "DOUBT x 12-25-2026 01:00:00 second\r\n"},
      {"a number out of range", first + "DOUBT 2147483648 12-25-2026 01:00:00 second\r\n"},
      {"a number recorded before", first + "DOUBT 1 12-25-2026 01:00:00 second\r\n"},
      {"a line of no word of the record", first + "BOGUS 2 12-25-2026 01:00:00 second\r\n",
       kDoubtsFile + std::string(" line 2 (\"BOGUS 2 12-25-2026 01:00:00 second\") is not a journal line")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation inst;
    inst.Data(kDoubtsFile, row.bytes);
    const CheckResult run = Check(inst.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.out, "Doubt 1 of 12-25-2026 01:00:00: first"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, row.said), 1u) << run.out;
  }
}

// A drawing journal that VPHDRAW refuses to finish (its lines in the known
// form but not fitting each other) is listed, with its clearing command, as
// the drawing's refusal says; cleared, it is gone.
TEST(CheckDoubts, ADrawingJournalTheDrawingRefusesIsListedAndCleared) {
  struct Row {
    const char* bytes;
    const char* named;  // the line and its word
  } rows[] = {
      {"DRAW 2\r\nSCORED 4 x\r\n", "line 2 (SCORED)"},
      {"DRAW 2\r\nSETTLED\r\n", "line 2 (SETTLED)"},
      {"SCANNED\r\n", "line 1 (SCANNED)"},
      {"DRAW 2\r\nSCORED 4 3\r\nPAID\r\n", "line 3 (PAID)"},  // whose payment, it does not say
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    Installation inst;
    inst.Data("VPHDRAW.JNL", row.bytes);
    const CheckResult run = Check(inst.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.out, std::string(row.named) + " does not fit the lines before it"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, "(dealt with: VPHCHECK --clear VPHDRAW.JNL)"), 1u) << run.out;
    EXPECT_EQ(Check("--clear VPHDRAW.JNL " + inst.dir()).status, 0);
    EXPECT_EQ(Check(inst.dir()).status, 0);
  }
}

// A journal of a five-digit name is listed and cleared like any other; a
// damaged VPHDRAW.JNL the checking user may read but not write is listed as
// damaged and cleared (its directory allows the removal).
TEST(CheckDoubts, ALongSaleNameAndADrawingJournalReadOnlyAreListedAndCleared) {
  Installation inst;
  inst.Data("SALE.1234", "SALE 3 1234 100\r\nBOGUS\r\n");
  inst.Data("VPHDRAW.JNL", "DRAW 2\r\nSETTLED\r\n");
  ::chmod((inst.data() + "VPHDRAW.JNL").c_str(), 0444);
  const CheckResult run = Check(inst.dir());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.out, "(dealt with: VPHCHECK --clear SALE.1234)"), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "VPHDRAW.JNL line 2 (SETTLED) does not fit the lines before it"), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "(dealt with: VPHCHECK --clear VPHDRAW.JNL)"), 1u) << run.out;
  for (const char* what : {"SALE.1234", "VPHDRAW.JNL"}) {
    const CheckResult cleared = Check(std::string("--clear ") + what + " " + inst.dir());
    EXPECT_EQ(cleared.status, 0) << what << ": " << cleared.out;
  }
  EXPECT_EQ(Check(inst.dir()).status, 0) << Check(inst.dir()).out;
}

// What is pending and which program finishes it: a drawing cut short, the
// news it has not yet written, a sale waiting for the player's next visit,
// and the hidden file of a writer that died.
TEST(CheckDoubts, WhatIsPendingIsListedWithWhatFinishesIt) {
  Installation inst;
  const std::string cut = "DRAW 2\r\nSCORED 4 3\r\nDEPOSIT 4 3 10 0 0 0 0 .41 " + inst.dir() +
                          "host/mail4.DAT\r\nPAID 4\r\nSCANNED\r\nSETTLE 1000 2000\r\nSETTLED\r\n";
  inst.Data("VPHDRAW.JNL", cut);
  inst.Data("SALE.5", "SALE 3 5 100\r\n");
  inst.Data(".TICKET.6.a1b2c3", "1\r\n");
  const CheckResult run = Check(inst.dir());
  EXPECT_EQ(run.status, 1);
  for (const char* line : {"VPHDRAW.JNL: a drawing was cut short; run VPHDRAW to finish it",
                           "VPHDRAW.JNL: the news of the win of player 4 is not yet written; run VPHDRAW to write it",
                           "VPHDRAW.JNL: the news of the next jackpot is not yet written; run VPHDRAW to write it",
                           "SALE.5: a sale of player 5 was cut short; the player's next visit (or the next "
                           "VPHDRAW) settles it",
                           ".TICKET.6.a1b2c3: left by a program that died while writing it"}) {
    EXPECT_EQ(Count(run.out, line), 1u) << line << "\n" << run.out;
  }
  // News the sysop added by hand: cleared, the journal notes it written, and
  // the drawing cut short is still listed for VPHDRAW to finish.
  const CheckResult cleared = Check("--clear VPHDRAW.JNL " + inst.dir());
  EXPECT_EQ(cleared.status, 0) << cleared.out;
  EXPECT_EQ(ReadFileBytes(inst.data() + "VPHDRAW.JNL"), cut + "ANNOUNCED 4\r\nNEWS\r\n");
  const CheckResult after = Check(inst.dir());
  EXPECT_EQ(Count(after.out, "is not yet written"), 0u) << after.out;
  EXPECT_EQ(Count(after.out, "a drawing was cut short"), 1u) << after.out;
  EXPECT_EQ(Check("--clear VPHDRAW.JNL " + inst.dir()).status, 1) << "nothing more to clear";
  // An ended drawing owes nothing.
  inst.Data("VPHDRAW.JNL", "DRAW 2\r\nSCANNED\r\nSETTLE 1000 2000\r\nSETTLED\r\nNEWS\r\nEND\r\n");
  EXPECT_EQ(Count(Check(inst.dir()).out, "VPHDRAW.JNL"), 0u);
}

// A drawing journal the next VPHDRAW reads is not listed as one to clear by
// hand: a finished journal of the earlier form, a last line its writer was
// cut off in (a step that never began), and plans whose host directory has a
// blank in its path.
TEST(CheckDoubts, ADrawingJournalTheDrawingCanReadIsNotListedAsUnreadable) {
  const std::string plan = " 0 0 1 0 41 /srv/the realm/";
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"the earlier form, finished", "DRAW\r\nSCORED 4 3\r\nPAY 4 3 80\r\nEND\r\n"},
      {"a last line without its CR LF", "DRAW 2\r\nSCANNED\r\nSETTLE 1000 2000"},
      {"a deposit and its news in a host directory with a blank",
       "DRAW 2\r\nSCORED 3 3\r\nDEPOSIT 3 3 10" + plan + "mail3.DAT\r\nPAID 3\r\nWINNEWS 3 3" + plan +
           "LOGNOW.TXT\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation inst;
    inst.Data("VPHDRAW.JNL", row.bytes);
    const CheckResult run = Check(inst.dir());
    EXPECT_EQ(Count(run.out, "(dealt with: VPHCHECK --clear VPHDRAW.JNL)"), 0u) << run.out;
    EXPECT_EQ(Count(run.out, "does not fit"), 0u) << run.out;
    EXPECT_EQ(Count(run.out, "is not a journal line"), 0u) << run.out;
    EXPECT_EQ(ReadFileBytes(inst.data() + "VPHDRAW.JNL"), row.bytes) << "left for the drawing";
  }
}

// What --clear cannot do it says, with status 1 and nothing removed: the
// installation's VPH.CFG missing, or the journal's delete failing (the file
// named).
TEST(CheckDoubts, AClearThatCannotBeDoneSaysWhyWithStatus1) {
  const char kStrace[] = "/usr/bin/strace";
  const std::string damaged = "SALE 2 9 100\r\nTICKET\r\nJACKPOT 1000 x1100\r\n";
  struct Row {
    const char* name;
    const char* what;
    bool config;
    std::string wrap;
    std::function<std::string(const Installation&)> said;
  } rows[] = {
      {"no VPH.CFG", "SALE.9", false, "",
       [](const Installation& i) { return "VPHCHECK: " + i.dir() + "VPH.CFG cannot be read"; }},
      {"no VPH.CFG, a doubt's number", "1", false, "",
       [](const Installation& i) { return "VPHCHECK: " + i.dir() + "VPH.CFG cannot be read"; }},
      {"the delete fails", "SALE.9", true,
       std::string(kStrace) + " -f -o /dev/null -e inject=unlink,unlinkat:error=EIO ",
       [](const Installation& i) { return i.data() + "SALE.9"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.wrap.empty() && access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    Installation inst;
    inst.Data("SALE.9", damaged);
    EXPECT_EQ(RecordDoubt(PosixEnv(), inst.data(), "a doubt"), 1);
    if (!row.config) std::remove((inst.dir() + "VPH.CFG").c_str());
    const CheckResult run = Check(std::string("--clear ") + row.what + " " + inst.dir(), row.wrap);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(row.said(inst)), std::string::npos) << run.out;
    EXPECT_EQ(ReadFileBytes(inst.data() + "SALE.9"), damaged) << "nothing removed";
    EXPECT_EQ(OutstandingDoubts(PosixEnv(), inst.data()).size(), 1u) << "nothing cleared";
  }
}

// A sale journal of a player number of four digits or more is listed with
// the command that clears it, and that command clears it.
TEST(CheckDoubts, ALongSaleJournalNameIsClearedAsListed) {
  Installation inst;
  const std::string damaged = "SALE 2 1234 100\r\nTICKET\r\nJACKPOT 1000 x1100\r\n";
  inst.Data("SALE.1234", damaged);
  const CheckResult run = Check(inst.dir());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.out, "(dealt with: VPHCHECK --clear SALE.1234)"), 1u) << run.out;
  const CheckResult cleared = Check("--clear SALE.1234 " + inst.dir());
  EXPECT_EQ(cleared.status, 0) << cleared.out;
  EXPECT_FALSE(PathExists(inst.data() + "SALE.1234"));
  EXPECT_EQ(Check(inst.dir()).status, 0);
}

}  // namespace
