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
#include <string>
#include <vector>

#include "check_user.h"
#include "doubts.h"
#include "lines.h"
#include "temp_dir.h"

namespace {

struct CheckResult {
  int status;
  std::string out;
};

CheckResult Check(const std::string& args) {
  const std::string command =
      std::string(VPHCHECK_PATH) + " --user " + CheckUser() + " " + args + " 2>&1";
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
  EXPECT_EQ(RecordDoubt(inst.data(), "Sale of TICKET.5 (player 5): the charge of 100 gold ..."), 1);
  EXPECT_EQ(RecordDoubt(inst.data(), "Player: 7  Amount: 80  the prize ..."), 2);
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
  EXPECT_EQ(RecordDoubt(inst.data(), "another"), 3);
}

// A doubt line damaged by hand or by the disk is never passed over in
// silence: VPHCHECK names its line, beside the doubts it can read.
TEST(CheckDoubts, ADamagedDoubtLineIsListedNotHidden) {
  const std::string first = "DOUBT 1 12-25-2026 01:00:00 first\r\n";
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"no date, time or text", first + "DOUBT 2\r\n"},
      {"not a number", first + "DOUBT x 12-25-2026 01:00:00 second\r\n"},
      {"a number out of range", first + "DOUBT 2147483648 12-25-2026 01:00:00 second\r\n"},
      {"a number recorded before", first + "DOUBT 1 12-25-2026 01:00:00 second\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation inst;
    inst.Data(kDoubtsFile, row.bytes);
    const CheckResult run = Check(inst.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.out, "Doubt 1 of 12-25-2026 01:00:00: first"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, kDoubtsFile + std::string(" line 2 is not a doubt this program can read")), 1u)
        << run.out;
  }
}

// A drawing journal that VPHDRAW refuses to finish (its lines in the known
// form but not fitting each other) is listed, with its clearing command, as
// the drawing's refusal says; cleared, it is gone.
TEST(CheckDoubts, ADrawingJournalTheDrawingRefusesIsListedAndCleared) {
  for (const char* bytes : {"DRAW 2\r\nSCORED 4 x\r\n", "DRAW 2\r\nSETTLED\r\n", "SCANNED\r\n"}) {
    SCOPED_TRACE(bytes);
    Installation inst;
    inst.Data("VPHDRAW.JNL", bytes);
    const CheckResult run = Check(inst.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.out, "does not fit the lines before it"), 1u) << run.out;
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

}  // namespace
