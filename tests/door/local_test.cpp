// VPH in local mode on a pty standing in for the sysop's terminal: the booth
// drawn on the local console with the two status rows under it.
#include <gtest/gtest.h>

#include <string>

#include "pty_program.h"
#include "vph_run.h"

namespace {

TEST(VphLocal, BoothAndStatusRowsOnTheSysopsTerminal) {
  VphInstall install("100", " 2000");
  DropLines drop = SampleDrop("5", "Bob the Bold");
  drop[8] = "0";    // port 0: local mode
  drop[11] = "";
  install.WriteDrop("2", drop);
  // The door runs in the installation, as the host game starts it.
  PtyProgram vph("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" 2", install.root(), install.Prog("VPH")},
                 {}, 25, 80);
  ASSERT_TRUE(vph.WaitForShown("do? ", 15000)) << WithoutEscapes(vph.output);
  vph.Type("l");
  EXPECT_EQ(vph.Exit(15000), 0);
  const std::string text = WithoutEscapes(vph.output);
  for (const char* shown : {"    You open the door to Varek's Wager Den.  Inside are ",
                            "Lottery Tickets 100 gold pieces.", "eave Varek's Den",
                            "Current Jackpot is worth 2,000 gold pieces.",
                            // only the status rows show the caller and the mode
                            "Bob Smith", "Local Mode"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  EXPECT_EQ(ReadFileBytes(install.Host("INFO.2")).substr(0, 3), "5\r\n");
}

// Local mode is the sysop's terminal or nothing: without one the door could
// show nothing and take no key.  It says what to set on standard error, with
// status 1, before the terminal or any file is touched.
TEST(VphLocal, ATerminalTypeThatCannotBeUsedIsRefusedAtOnce) {
  struct Row {
    const char* name;
    const char* term;
    const char* told;
  } rows[] = {
      {"TERM unset", "", "local mode: TERM is not set: set TERM to this terminal's type"},
      {"TERM unknown", "no-such-terminal",
       "local mode: TERM=no-such-terminal is a terminal type this system does not know"},
      {"TERM without cursor movement", "dumb", "local mode: TERM=dumb cannot place the cursor"},
  };
  for (const Row& row : rows) {  // one after the other: a pty's fork must not meet a copy
    SCOPED_TRACE(row.name);
    VphInstall install("100", " 2000");
    DropLines drop = SampleDrop("5", "Bob the Bold");
    drop[8] = "0";
    drop[11] = "";
    install.WriteDrop("2", drop);
    const std::vector<std::string> files = install.Files();
    PtyProgram vph("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" 2", install.root(), install.Prog("VPH")},
                   {{"TERM", row.term}}, 25, 80);
    EXPECT_EQ(vph.Exit(15000), 1);
    EXPECT_NE(vph.output.find(row.told), std::string::npos) << vph.output;
    EXPECT_EQ(vph.output.find('\x1b'), std::string::npos) << vph.output;  // the terminal untouched
    EXPECT_EQ(install.Files(), files);
  }
}

}  // namespace
