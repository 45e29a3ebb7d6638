// VPHCHECK run as a program on small installations, each broken in one way:
// every row must give exactly its own line and exit status 1, and the sound
// ones nothing and status 0.  Writability is judged for the user the door
// would run as, so as root the check is run for "nobody" on a tree that user
// may use; otherwise for the user running the tests.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "books/drawing_record.h"
#include "check_fixture.h"
#include "check_install.h"
#include "check_user.h"
#include "lines.h"
#include "netfs.h"
#include "temp_dir.h"

namespace {

using namespace check_fixture;

// Checks the exact text and exit status VPHCHECK gives: 0 for a sound installation, 1 for problems
// found, 2 for a command line it refuses. The table tests take a fresh Installation per row, let
// the row alter it, call Finish to write VPH.CFG and compare the program's whole output with the
// row's. The filesystem tests at the end call the checker's functions inside the test process
// instead, since they hand it a made-up mount table and lock trial. Expected texts are spelled out
// in full, so a changed message in the program must be changed here too.
struct Row {
  const char* name;
  std::function<void(Installation&)> breaks;
  // The one line expected, given the installation's directory and the user.
  std::function<std::string(const Installation&)> line;
};

std::string Cfg(const Installation& i, int line, const std::string& text) {
  return i.dir + "VPH.CFG line " + std::to_string(line) + ": " + text;
}

// A row must set off one message and no other. If a fault would lead to further ones, as a missing
// directory leads to a missing file in it, the row also proves that the follow-on lines are held
// back.
TEST(CheckCommand, EachBrokenInstallationGivesItsOwnLine) {
  const std::string user = CheckUser();
  const Row rows[] = {
      {"no VPH.CFG", [](Installation& i) { i.write_config = false; },
       [](const Installation& i) { return i.dir + "VPH.CFG: missing"; }},
      {"VPH.CFG two lines short", [](Installation& i) { i.config.resize(9); },
       [](const Installation& i) {
         // resize(9) drops the last two values, the jackpot limit and the roll-over mode, so 9 of
         // 11 are left. The values that are missing get no lines of their own.
         return i.dir + "VPH.CFG: holds 9 of the 11 values the programs read (a comma also ends a value)";
       }},
      {"host directory missing", [](Installation& i) { i.config[0] = i.dir + "lord/"; },
       [](const Installation& i) {
         // The real host/ directory is still there, but VPH.CFG no longer points to it.
         return Cfg(i, 1, "host directory \"" + i.dir + "lord/\" does not exist");
       }},
      {"data directory without its /", [](Installation& i) { i.config[1] = i.dir + "data"; },
       [](const Installation& i) {
         // The directory itself exists and holds GP.DAT. Since no line about GP.DAT is expected,
         // the check has to look for it with the / put in.
         return Cfg(i, 2, "data directory \"" + i.dir +
                              "data\" does not end in / (the add-on reads it as if it did; write the / so nothing else takes it for a name prefix)");
       }},
      {"data directory relative", [](Installation& i) { i.config[1] = "data/"; },
       [](const Installation& i) {
         // Being relative is the whole complaint: no second line says that the directory or its
         // GP.DAT was not found from wherever the test happens to run.
         return Cfg(i, 2, "data directory \"data/\" is not an absolute path (each program would "
                          "look for it from its own current directory)");
       }},
      {"data directory not writable", [](Installation& i) { ::chmod(i.data.c_str(), 0555); },
       [user](const Installation& i) {
         // Mode 0555 takes the write right from the owner as well. The user is captured by value
         // because the name in the message depends on who runs the tests.
         return Cfg(i, 2, "data directory \"" + i.data + "\" cannot be written by " + user);
       }},
      {"host directory not writable", [](Installation& i) { ::chmod(i.host.c_str(), 0555); },
       [user](const Installation& i) {
         return Cfg(i, 1, "host directory \"" + i.host + "\" cannot be written by " + user);
       }},
      {"no GP.DAT", [](Installation& i) { ::unlink((i.data + "GP.DAT").c_str()); },
       [](const Installation& i) {
         return i.data + "GP.DAT: missing (no program creates it; write the starting jackpot into it)";
       }},
      {"empty GP.DAT", [](Installation& i) { i.WriteJackpot(""); },
       [](const Installation& i) {
         return i.data + "GP.DAT: empty (it holds the jackpot: one line, a whole number of gold pieces)";
       }},
      {"GP.DAT of letters", [](Installation& i) { i.WriteJackpot("abc\r\n"); },
       [](const Installation& i) {
         return i.data + "GP.DAT: \"abc\" is not a jackpot (a whole number from 0 to 2147483647)";
       }},
      {"GP.DAT grouped", [](Installation& i) { i.WriteJackpot(" 1,000\r\n"); },
       [](const Installation& i) {
         // The program's own tables print jackpots with commas, yet GP.DAT may not hold one. The
         // quoted text keeps its leading space, so the value is shown as it stands in the file.
         return i.data + "GP.DAT: \" 1,000\" is not a jackpot (a whole number from 0 to 2147483647)";
       }},
      {"GP.DAT negative", [](Installation& i) { i.WriteJackpot("-500\r\n"); },
       [](const Installation& i) {
         return i.data + "GP.DAT: \"-500\" is not a jackpot (a whole number from 0 to 2147483647)";
       }},
      {"GP.DAT beyond 32 bits", [](Installation& i) { i.WriteJackpot(" 2147483648\r\n"); },
       [](const Installation& i) {
         // 2147483648 is one more than the largest signed 32-bit number. Its neighbour 2147483647
         // is accepted in the table of sound installations, so the two rows pin the limit from
         // both sides.
         return i.data + "GP.DAT: \" 2147483648\" is not a jackpot (a whole number from 0 to 2147483647)";
       }},
      {"GP.DAT with a fraction", [](Installation& i) { i.WriteJackpot(" 12.5\r\n"); },
       [](const Installation& i) {
         return i.data + "GP.DAT: \" 12.5\" is not a jackpot (a whole number from 0 to 2147483647)";
       }},
      {"GP.DAT of two lines ended in LF alone (read as one number)",
       [](Installation& i) { i.WriteJackpot(" 1000\n 2000\n"); },
       [](const Installation& i) {
         // Two lines are needed to set this off: a single line ended in LF is accepted among the
         // sound installations. The sed pattern replaces whatever run of CRs ends a line, even an
         // empty one, with a single CR, so lines that already end in CR LF come out unchanged.
         return i.data + "GP.DAT: the lines of GP.DAT end in LF only; the programs need CR LF: "
                         "convert it with sed -i 's/\\r*$/\\r/' '" + i.data + "GP.DAT'";
       }},
      {"data directory writable by everyone", [](Installation& i) { ::chmod(i.data.c_str(), 0777); },
       [](const Installation& i) {
         // Mode 0777 gives write to the group too, but the expected line speaks of every user
         // alone; the group message has its own test below.
         return Cfg(i, 2, "data directory \"" + i.data + "\" can be written by every user of the "
                          "machine, who could plant files or links there for the programs to "
                          "open: chmod o-w '" + i.data + "'");
       }},
      {"host directory writable by everyone, sticky", [](Installation& i) { ::chmod(i.host.c_str(), 01777); },
       [](const Installation& i) {
         // The sticky bit limits who may remove or rename entries, not who may create them, so
         // mode 01777 gets the same line as 0777.
         return Cfg(i, 1, "host directory \"" + i.host + "\" can be written by every user of the "
                          "machine, who could plant files or links there for the programs to "
                          "open: chmod o-w '" + i.host + "'");
       }},
      {"GP.DAT read-only", [](Installation& i) { ::chmod((i.data + "GP.DAT").c_str(), 0444); },
       [user](const Installation& i) { return i.data + "GP.DAT: cannot be written by " + user; }},
      {"news read-only", [](Installation& i) {
         // The fixture makes no news file, and its absence is no problem, so the row has to create
         // one before taking the write right away.
         WriteFileBytes(i.host + "LOGNOW.TXT", "");
         ::chmod((i.host + "LOGNOW.TXT").c_str(), 0444);
       },
       [user](const Installation& i) { return i.host + "LOGNOW.TXT: cannot be written by " + user; }},
      {"a mailbox read-only, in lower case", [](Installation& i) {
         // The message must give the name as it is on disk, mail5.dat, and not the upper-case form
         // the programs use elsewhere.
         WriteFileBytes(i.host + "mail5.dat", "");
         ::chmod((i.host + "mail5.dat").c_str(), 0444);
       },
       [user](const Installation& i) { return i.host + "mail5.dat: cannot be written by " + user; }},
      {"the drawing's journal left read-only (a drawing run as root)", [](Installation& i) {
         // The row imitates the leftover with mode 0444 instead of another owner, so it also works
         // when the tests do not run as root.
         WriteFileBytes(i.data + "VPHDRAW.JNL", "");
         ::chmod((i.data + "VPHDRAW.JNL").c_str(), 0444);
       },
       [user](const Installation& i) { return i.data + "VPHDRAW.JNL: cannot be written by " + user; }},
      {"the record of the drawings left read-only (a drawing run as root)", [](Installation& i) {
         WriteFileBytes(i.data + "DRAWINGS.LOG", "");
         ::chmod((i.data + "DRAWINGS.LOG").c_str(), 0444);
       },
       [user](const Installation& i) { return i.data + "DRAWINGS.LOG: cannot be written by " + user; }},
      {"the last sale journal left read-only", [](Installation& i) {
         // 149 is the highest number the row names; a scan that ended at 148 would pass the other
         // rows and fail here. The mailbox row below does the same for the host directory.
         WriteFileBytes(i.data + "SALE.149", "");
         ::chmod((i.data + "SALE.149").c_str(), 0444);
       },
       [user](const Installation& i) { return i.data + "SALE.149: cannot be written by " + user; }},
      {"the last mailbox read-only", [](Installation& i) {
         WriteFileBytes(i.host + "mail149.DAT", "");
         ::chmod((i.host + "mail149.DAT").c_str(), 0444);
       },
       [user](const Installation& i) { return i.host + "mail149.DAT: cannot be written by " + user; }},
      {"price with a letter O", [](Installation& i) { i.config[3] = "1O0"; },
       [](const Installation& i) { return Cfg(i, 4, "ticket price \"1O0\" is not a whole number"); }},
      {"negative price", [](Installation& i) { i.config[3] = "-5"; },
       [](const Installation& i) { return Cfg(i, 4, "ticket price \"-5\" is below 0"); }},
      {"price below 0 by one", [](Installation& i) { i.config[3] = "-1"; },
       [](const Installation& i) { return Cfg(i, 4, "ticket price \"-1\" is below 0"); }},
      {"price grouped with a comma", [](Installation& i) { i.config[3] = "1,000"; },
       [](const Installation& i) {
         // The comma splits "1,000" into "1" and "000", which makes twelve values and moves each
         // later one down by one place. The expected line stands alone, so the shifted values must
         // not be judged and reported as well.
         return Cfg(i, 4, "ticket price \"1,000\" holds a comma, which ends a value: the "
                          "programs read \"1\" there and every later line one value off");
       }},
      {"host directory with a comma", [](Installation& i) { i.config[0] = i.dir + "a,b/"; },
       [](const Installation& i) {
         // The same rule for a path: what is read ends at the comma, so the message quotes the
         // directory up to and including "a". No further line says that this shortened directory
         // does not exist.
         return Cfg(i, 1, "host directory \"" + i.dir + "a,b/\" holds a comma, which ends a value: "
                          "the programs read \"" + i.dir + "a\" there and every later line one "
                          "value off");
       }},
      {"the smallest 32-bit limit", [](Installation& i) { i.config[9] = "-2147483648"; },
       [](const Installation& i) {
         // This still fits in a signed 32-bit number, so it must be reported as below 0 and not as
         // something that is no number. The next row goes past the range and gets the other
         // message.
         return Cfg(i, 10, "jackpot limit \"-2147483648\" is below 0 (-1 is the only negative limit: none)");
       }},
      {"price beyond 32 bits", [](Installation& i) { i.config[3] = "99999999999"; },
       [](const Installation& i) {
         return Cfg(i, 4, "ticket price \"99999999999\" is not a whole number");
       }},
      {"share with a point", [](Installation& i) { i.config[4] = "0.5"; },
       [](const Installation& i) {
         // A share is written as the digits behind the point: the fixture's "05" means 0.05 and
         // its "5" means 0.5. A value that brings its own point or a slash, as in the next row, is
         // therefore not accepted.
         return Cfg(i, 5, "prize share \"0.5\" is not digits (the digits after a decimal point: 25 is a quarter)");
       }},
      {"share as a fraction", [](Installation& i) { i.config[7] = "1/4"; },
       [](const Installation& i) {
         return Cfg(i, 8, "prize share \"1/4\" is not digits (the digits after a decimal point: 25 is a quarter)");
       }},
      {"reset value with an exponent", [](Installation& i) { i.config[8] = "1e3"; },
       [](const Installation& i) {
         return Cfg(i, 9, "jackpot reset value \"1e3\" is not a whole number");
       }},
      {"limit as a word", [](Installation& i) { i.config[9] = "none"; },
       [](const Installation& i) {
         // Unlike the reset value above, the limit has a special value, so its message adds that
         // -1 stands for no limit.
         return Cfg(i, 10, "jackpot limit \"none\" is not a whole number (or -1 for no limit)");
       }},
      {"limit -2", [](Installation& i) { i.config[9] = "-2"; },
       [](const Installation& i) {
         // A well-formed number gets past the first test, and then falls one below the lowest
         // value allowed.
         return Cfg(i, 10, "jackpot limit \"-2\" is below 0 (-1 is the only negative limit: none)");
       }},
      {"unknown roll-over mode", [](Installation& i) { i.config[10] = "x"; },
       [](const Installation& i) {
         return Cfg(i, 11, "roll-over mode \"x\" is neither * (double the jackpot) nor + (add line 9)");
       }},
      {"VPHNPC missing", [](Installation& i) { ::unlink((i.dir + "VPHNPC").c_str()); },
       [](const Installation& i) { return i.dir + "VPHNPC: missing"; }},
      {"VPHDRAW not executable", [](Installation& i) { ::chmod((i.dir + "VPHDRAW").c_str(), 0644); },
       [user](const Installation& i) { return i.dir + "VPHDRAW: cannot be run by " + user; }},
  };
  // The row has to make its change before Finish, or altered config values would never reach the
  // file. Comparing the whole vector also catches an extra line, which a search for the expected
  // text would miss.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation inst;
    row.breaks(inst);
    inst.Finish();
    CheckRun run = CheckFor(inst);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, std::vector<std::string>{row.line(inst)});
  }
}

// The counterpart of the table above: values at the edge of what is allowed, and unusual but valid
// ways of writing things, must produce no output at all. It guards against a check that has become
// too strict.
TEST(CheckCommand, SoundInstallationsGiveNoLine) {
  const std::pair<const char*, std::function<void(Installation&)>> rows[] = {
      {"as installed", [](Installation&) {}},
      {"limit off, + mode, price 0", [](Installation& i) {
         // Each value sits next to one that the broken table refuses: limit -1 beside -2, and
         // price 0 beside -1.
         i.config[9] = "-1";
         i.config[10] = "+";
         i.config[3] = "0";
       }},
      {"directories written with \\", [](Installation& i) {
         // Only the two directory values are changed; i.host and i.data keep their slashes for the
         // test's own use. On Linux a backslash is an ordinary character in a name, so without
         // translation neither directory would be found.
         for (int n : {0, 1}) {
           for (char& c : i.config[static_cast<std::size_t>(n)]) c = c == '/' ? '\\' : c;
         }
       }},
      {"names in lower case", [](Installation& i) {
         // Finish uses this name when it runs after the row, so no upper-case VPH.CFG is ever
         // made. GP.DAT does exist already and has to be removed, or the directory would hold it
         // under both spellings.
         i.config_name = "vph.cfg";
         ::unlink((i.data + "GP.DAT").c_str());
         // 0 is the smallest jackpot accepted.
         i.WriteJackpot(" 0\r\n", "gp.dat");
       }},
      {"a quoted comma in the reserved value", [](Installation& i) { i.config[2] = "\"a,b\""; }},
      {"GP.DAT of one line ended in LF alone", [](Installation& i) { i.WriteJackpot(" 1000\n"); }},
      {"VPH.CFG's last line ended in LF alone", [](Installation& i) {
         // The row needs a finished file to add to, so it calls Finish itself. The file then ends
         // in CR LF LF, which leaves an empty line ended in LF alone after the eleven values.
         i.Finish();
         WriteFileBytes(i.dir + "VPH.CFG", ReadFileBytes(i.dir + "VPH.CFG") + "\n");
         // Without this, the loop's own call of Finish would write the file again and undo the
         // row's change.
         i.write_config = false;
       }},
      // A package keeps it in /etc and links it beside the programs.
      {"VPH.CFG a link to the sysop's copy elsewhere", [](Installation& i) {
         // VPH.CFG is written as usual, moved aside and replaced by a symbolic link to it; the
         // check has to follow the link and find the same eleven values.
         i.Finish();
         ::rename((i.dir + "VPH.CFG").c_str(), (i.dir + "VPH.CFG.etc").c_str());
         ::symlink((i.dir + "VPH.CFG.etc").c_str(), (i.dir + "VPH.CFG").c_str());
         i.write_config = false;
       }},
      {"jackpot at its largest, PLAYER.VPH there", [](Installation& i) {
         // This value has no leading space, while the fixture's has one, so both forms are shown
         // to be accepted.
         i.WriteJackpot("2147483647\r\n");
         // 150 records of 22 bytes, 3300 in all, each filled with spaces.
         WriteFileBytes(i.data + "PLAYER.VPH", std::string(22 * 150, ' '));
         ::chmod((i.data + "PLAYER.VPH").c_str(), 0666);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    Installation inst;
    row.second(inst);
    inst.Finish();
    CheckRun run = CheckFor(inst);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
  }
}

// A VPH.CFG saved with Linux line ends reads as one value: the line that
// says why comes first, with the command that converts the file, and what
// the programs would meet follows as before.  The command given mends it.
TEST(CheckCommand, LinesEndedInLfAloneAreNamedWithTheCommandThatConvertsThem) {
  // bytes builds the whole VPH.CFG from the fixture's values, says belongs to the first line of
  // output, and then is how the second line must begin after the file name.
  struct Case {
    const char* name;
    std::function<std::string(const std::vector<std::string>&)> bytes;
    std::string says;
    std::string then;  // a line that follows it
  } cases[] = {
      {"every line",
       [](const std::vector<std::string>& lines) {
         // Values end at a comma or at CR LF. With no CR LF in the file, the eleven lines run
         // together and count as one value.
         std::string bytes;
         for (const std::string& line : lines) bytes += line + "\n";
         return bytes;
       },
       "the lines of VPH.CFG end in LF only", "holds 1 of the 11 values the programs read"},
      {"line 4 alone",
       [](const std::vector<std::string>& lines) {
         std::string bytes;
         for (std::size_t n = 0; n < lines.size(); ++n) bytes += lines[n] + (n == 3 ? "\n" : "\r\n");
         return bytes;
       },
       "line 4 of VPH.CFG ends in LF only", "holds 10 of the 11 values the programs read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.write_config = false;
    const std::string cfg = inst.dir + "VPH.CFG";
    WriteFileBytes(cfg, c.bytes(inst.config));
    CheckRun run = CheckFor(inst);
    EXPECT_EQ(run.status, 1);
    // An assertion rather than an expectation, because the lines below index the first two
    // entries.
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], cfg + ": " + c.says + "; the programs need CR LF: convert it with "
                                "sed -i 's/\\r*$/\\r/' '" + cfg + "'");
    // A result of 0 means the text stands at the very start of the line. The rest of the line is
    // left open.
    EXPECT_EQ(run.lines[1].find(cfg + ": " + c.then), 0u) << run.lines[1];
    // The command is the last thing on the line, so everything from "sed -i" onward can be given
    // to the shell as it is. Text added behind it in the message would break this step.
    const std::string command = run.lines[0].substr(run.lines[0].find("sed -i"));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The second run shows that the printed command really repairs the file: the same installation
    // now gives no line.
    run = CheckFor(inst);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
  }
}

// A host or data directory that a group of other users can write: named
// with the group and its users, and what to do.  (The group of root, whose
// own group it is, as the group of a directory given to another user.)
TEST(CheckCommand, ADirectoryAGroupOfOthersCanWriteIsNamedWithTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory another's group";
  Installation inst;
  // An owner of -1 leaves the owner as it is, and only the group becomes 0. Mode 0775 then lets
  // the group write but not others, which keeps the message about every user from appearing
  // instead.
  ASSERT_EQ(::chown(inst.data.c_str(), static_cast<uid_t>(-1), 0), 0);
  ::chmod(inst.data.c_str(), 0775);
  inst.Finish();
  CheckRun run = CheckFor(inst);
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string& line = run.lines[0];
  // Only the beginning and the end of the line are compared, because the users listed between the
  // parentheses depend on the machine.
  EXPECT_EQ(line.find(Cfg(inst, 2, "data directory \"" + inst.data + "\" can be written by the group root (")), 0u)
      << line;
  EXPECT_NE(line.find("root"), std::string::npos);
  EXPECT_NE(line.find("), who could plant files or links there for the programs to open: chmod g-w '" +
                      inst.data + "', or keep in root only the users the BBS and the host game run as"),
            std::string::npos)
      << line;
}

// VPHCHECK --drawings: the drawings on record as a table, the latest first,
// each winner below its drawing; nothing on record yet is said so.
TEST(CheckCommand, TheDrawingsOnRecordAreShownAsATable) {
  Installation inst;
  inst.Finish();
  const std::string record = inst.data + "DRAWINGS.LOG";
  // RunCheck is called directly because CheckFor would add --user, which has no part in these
  // runs.
  const CheckRun none = RunCheck("--drawings " + inst.dir);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.lines, std::vector<std::string>{"No drawing is on record yet."});
  // An empty record file counts the same as none, with or without a number of drawings asked for.
  WriteFileBytes(record, "");
  EXPECT_EQ(RunCheck("--drawings 5 " + inst.dir).lines, std::vector<std::string>{"No drawing is on record yet."});

  // A long history: drawing n on day n, a winner in every third.
  std::string history;
  for (int n = 1; n <= 400; ++n) {
    DrawingRecord r;
    char when[32];
    // Months of 28 days keep each date valid. Drawing 399 gives 398 / 28 = 14, and 14 % 12 + 1 =
    // month 3, with 398 % 28 + 1 = day 7 and second 39. After 336 drawings the dates begin again
    // in January, so "latest first" must follow the order in the file: drawing 400, dated March,
    // comes before drawing 336, dated December 28.
    std::snprintf(when, sizeof when, "2026-%02d-%02d 03:00:%02d", (n - 1) / 28 % 12 + 1, (n - 1) % 28 + 1, n % 60);
    r.when = when;
    r.numbers = std::to_string(n % 10) + " 1 2 3 4 5";
    r.jackpot_before = std::to_string(1000 * n);
    r.tickets = 150;
    r.players = 3;
    r.npcs = 147;
    // The fields are the player, the numbers matched, the prize and the name. Drawing 399 divides
    // by 3, so it has a winner with 39900 gold, and its name carries a terminal escape sequence.
    if (n % 3 == 0) r.winners.push_back({5, 6, std::to_string(100 * n), n == 399 ? "Seth\x1b[2JAble" : "Seth Able"});
    r.jackpot_after = n % 3 == 0 ? "500" : std::to_string(2000 * n);
    r.settlement = n % 3 == 0 ? "reset" : "rolled over";
    r.why = n % 3 == 0 ? "a grand prize was won" : "doubled";
    // "complete" adds nothing to the table; another ending gets a line of its own below the
    // winners, as drawing 399 shows.
    r.ended = n == 399 ? "finished after being cut short, by the run of 2026-03-08 03:00:00" : "complete";
    // The text form already turns the escape character into "?". The replacement after the loop
    // searches for that form and puts the raw byte back, both being 12 bytes long, so that the
    // reading side is tested for it too.
    history += DrawingRecordText(r);
  }
  // A name with an escape in it, as anyone who can write the file could put there.
  history.replace(history.find("Seth?[2JAble"), 12, "Seth\x1b[2JAble");
  // The last line is no drawing record. It must neither be shown nor counted, which is why the
  // totals below stay at 400.
  WriteFileBytes(record, history + "a note of the sysop's\n");
  CheckRun run = RunCheck("--drawings 3 " + inst.dir);
  EXPECT_EQ(run.status, 0);
  // Drawings 400, 399 and 398, with sums grouped by commas that the record does not have. Only 399
  // has a winner and an unusual ending, so it takes three lines while the others take one.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "Drawn                Numbers      Jackpot  Tickets  NPCs  Won  Next jackpot",
                           "2026-03-08 03:00:40  0 1 2 3 4 5  400,000      150   147    0  800,000 rolled over",
                           "2026-03-07 03:00:39  9 1 2 3 4 5  399,000      150   147    1  500 reset",
                           "    player 5 Seth?[2JAble: 6 of 6, grand prize, 39,900 gold",  // no escape
                           "    ended: finished after being cut short, by the run of 2026-03-08 03:00:00",
                           "2026-03-06 03:00:38  8 1 2 3 4 5  398,000      150   147    0  796,000 rolled over",
                           "(the last 3 of 400 drawings on record)",
                       }));
  // Without a number the last ten are shown, 391 to 400. Of these 393, 396 and 399 have a winner,
  // and with the heading, the one ending and the count that makes 16 lines.
  run = RunCheck("--drawings " + inst.dir);
  EXPECT_EQ(run.lines.size(), 1u + 10u + 3u + 1u + 1u) << "ten drawings, three winners, one ending, the count";
  EXPECT_EQ(run.lines.back(), "(the last 10 of 400 drawings on record)");
  // Asking for more than there are shows the lot: heading, 400 drawings, 133 winners (400 / 3,
  // rounded down) and one ending. The closing count is left out, as nothing was held back.
  EXPECT_EQ(RunCheck("--drawings 1000 " + inst.dir).lines.size(), 1u + 400u + 133u + 1u);
  // A count of 0 and a mixture with --clear, in either order, are refused as wrong usage with
  // status 2 instead of being reported as problems.
  for (const char* wrong : {"--drawings 0", "--drawings --clear 1", "--clear 1 --drawings"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(RunCheck(std::string(wrong) + " " + inst.dir).status, 2);
  }
  EXPECT_EQ(RunCheck("--drawings " + inst.dir + "nowhere/").status, 2);
}

TEST(CheckCommand, SeveralProblemsAreListedInTheOrderMet) {
  Installation inst;
  inst.config[1] = inst.dir + "missing/";
  inst.config[3] = "ten";
  // Two valid characters do not make a valid mode: the value must be a single * or +.
  inst.config[10] = "**";
  inst.Finish();
  CheckRun run = CheckFor(inst);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           Cfg(inst, 2, "data directory \"" + inst.dir + "missing/\" does not exist"),
                           Cfg(inst, 4, "ticket price \"ten\" is not a whole number"),
                           Cfg(inst, 11, "roll-over mode \"**\" is neither * (double the jackpot) nor + (add line 9)"),
                       }));
}

// The installation is sound, so a status of 2 can come only from the arguments. It has to differ
// from 1, which would tell a calling script that problems were found.
TEST(CheckCommand, RefusesWhatItCannotCheck) {
  Installation inst;
  inst.Finish();
  const std::pair<const char*, std::string> rows[] = {
      {"unknown user", "--user no-such-user-vph " + inst.dir},
      {"unknown option", "--frobnicate " + inst.dir},
      {"two directories", inst.dir + " " + inst.dir},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(RunCheck(row.second).status, 2);
  }
}

}  // namespace

// The host and data directories on a network filesystem, the filesystem
// faked: mountinfo names the installation's own directory as the mount point
// of the type in the row, its .meta directory (what a GlusterFS client shows
// of itself) is written by the row, and the record-lock trial answers as the
// row says.  Each row gives its problems (in VPHCHECK's list) and its notes.
namespace {

struct FilesystemRow {
  const char* name;
  std::string type, source, options;
  std::string cmdline;                   // .meta/cmdline; empty: no .meta at all
  std::vector<std::string> translators;  // .meta/graphs/active/*/type
  bool locks_conflict;
  // Both functions get the mount point without its final slash, and the two directories with
  // theirs, just as the messages print them. Problems are what the checker returns; notes come
  // back through its last parameter.
  std::function<std::vector<std::string>(const std::string& mount, const std::string& host,
                                         const std::string& data)>
      problems, notes;
};

const char kSetUp[] = "see the README, \"Nodes on several machines\"";
// Holds the three zero timeouts the check asks for. The command line of the Debian client below
// lacks them, and that difference produces its three timeout problems.
const char kGlusterClient[] =
    "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --attribute-timeout=0 --entry-timeout=0 "
    "--negative-timeout=0 --fopen-keep-cache=off --process-name fuse --volfile-server=node1 "
    "--volfile-id=/vph /bbs\"\n}";
const char kDebianClient[] =
    "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --process-name fuse --volfile-server=node1 "
    "--volfile-id=/vph /bbs\"\n}";
// No performance/ translator is among these, so a volume with this list has none of the caches
// that the check complains about.
const std::vector<std::string> kReplica = {"debug/io-stats", "cluster/distribute", "cluster/replicate",
                                           "protocol/client", "features/utime"};

std::string OnGluster(const std::string& what, const std::string& dir, const std::string& mount) {
  return "the " + what + " " + dir + " is on GlusterFS (node1:/vph at " + mount +
         "): nodes on several machines keep their books there only with the volume and mount "
         "options of the README, \"Nodes on several machines\"";
}

// Builds the same message for both directories, host first, which is the order of the first two
// lines of VPH.CFG and of the checker's output.
std::vector<std::string> Both(const std::function<std::string(const std::string&, const std::string&)>& line,
                              const std::string& host, const std::string& data) {
  return {line("host directory", host), line("data directory", data)};
}

}  // namespace

TEST(CheckCommand, DirectoriesOnANetworkFilesystemAreNamedAndHeldToTheSetUp) {
  using Lines = std::vector<std::string>;
  const auto none = [](const std::string&, const std::string&, const std::string&) { return Lines{}; };
  const auto on_gluster = [](const std::string& mount, const std::string& host, const std::string& data) {
    return Both([&](const std::string& what, const std::string& dir) { return OnGluster(what, dir, mount); },
                host, data);
  };
  // The volume with its caches on: the replica's translators and eight performance/ ones behind
  // them.
  std::vector<std::string> debian = kReplica;
  for (const char* cache : {"performance/write-behind", "performance/read-ahead", "performance/readdir-ahead",
                            "performance/io-cache", "performance/open-behind", "performance/quick-read",
                            "performance/md-cache", "performance/nl-cache"}) {
    debian.push_back(cache);
  }
  const FilesystemRow rows[] = {
      {"a local filesystem", "ext4", "/dev/vda", "rw", "", {}, true, none, none},
      {"GlusterFS set up as the README says", "fuse.glusterfs", "node1:/vph",
       "rw,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072", kGlusterClient, kReplica,
       true, none, on_gluster},
      {"GlusterFS with Debian's defaults", "fuse.glusterfs", "node1:/vph", "rw,allow_other", kDebianClient,
       debian, true,
       [](const std::string& mount, const std::string&, const std::string&) {
         Lines lines;  // once for the mount both directories are on
         {
           // One problem for each timeout missing from the mount's command line. The absent
           // --fopen-keep-cache option gets no line.
           for (const char* timeout : {"attribute-timeout", "entry-timeout", "negative-timeout"}) {
             lines.push_back(mount + ": GlusterFS mounted without --" + timeout +
                             "=0 (a node sees another machine's changes late: stale jackpots, lost appends; " +
                             kSetUp + ")");
           }
           // The order is the checker's own and not that of the translator list above. The names
           // are volume options, and one differs from its translator: performance/md-cache is
           // switched by performance.stat-prefetch. With the timeouts this makes 11 lines.
           for (const char* option : {"performance.write-behind", "performance.open-behind", "performance.quick-read",
                                      "performance.stat-prefetch", "performance.read-ahead", "performance.io-cache",
                                      "performance.readdir-ahead", "performance.nl-cache"}) {
             lines.push_back(mount + ": GlusterFS volume node1:/vph has " + option +
                             " on (its cache hides other machines' writes; gluster volume set VOLUME " + option +
                             " off; " + kSetUp + ")");
           }
         }
         return lines;
       },
       on_gluster},
      {"GlusterFS whose .meta cannot be read", "fuse.glusterfs", "node1:/vph", "rw", "", {}, true, none,
       [](const std::string& mount, const std::string& host, const std::string& data) {
         // A mount is examined when the first directory on it is met, so its two lines stand
         // between the host and the data directory's notes and are not repeated. Options that
         // could not be read are a note, not a problem.
         return Lines{OnGluster("host directory", host, mount),
                      "could not read " + mount + "/.meta/cmdline: the GlusterFS mount options were not checked",
                      "could not read " + mount + "/.meta/graphs/active/: the GlusterFS volume options were "
                      "not checked (on a server: gluster volume get VOLUME all)",
                      OnGluster("data directory", data, mount)};
       }},
      {"GlusterFS whose record locks do not conflict", "fuse.glusterfs", "node1:/vph", "rw", kGlusterClient,
       kReplica, false,
       [](const std::string&, const std::string& host, const std::string& data) {
         // The lock trial is made in each directory, so its problem appears twice, while the
         // mount's options are reported once. The parameter for the kind of directory is unused
         // because this message starts with the path.
         return Both([](const std::string&, const std::string& dir) {
           return dir + ": record locks do not exclude here: a second open took the lock the first held "
                        "(nodes would sell, draw and mail over each other; " + std::string(kSetUp) + ")";
         }, host, data);
       },
       on_gluster},
      {"NFS", "nfs4", "filer:/bbs", "rw,vers=4.2,hard,proto=tcp,local_lock=none,addr=10.0.0.2", "", {}, true, none,
       [](const std::string& mount, const std::string& host, const std::string& data) {
         return Both([&](const std::string& what, const std::string& dir) {
           return "the " + what + " " + dir + " is on NFS (filer:/bbs at " + mount +
                  "): not tested with the add-on; " + kSetUp + " for its mount options";
         }, host, data);
       }},
      {"NFS with locks kept locally", "nfs", "filer:/bbs", "rw,vers=3,nolock,local_lock=all", "", {}, true,
       [](const std::string& mount, const std::string&, const std::string&) {
         // The row has both nolock and local_lock=all but expects one line. Its lock trial
         // succeeds all the same: two opens on one machine do conflict, so only the mount options
         // can show that other machines are left out.
         const std::string line = mount + ": NFS mounted with locks kept on this machine only (nolock or "
                                  "local_lock): nodes on other machines do not see them; " + kSetUp;
         return Lines{line};
       },
       [](const std::string& mount, const std::string& host, const std::string& data) {
         return Both([&](const std::string& what, const std::string& dir) {
           return "the " + what + " " + dir + " is on NFS (filer:/bbs at " + mount +
                  "): not tested with the add-on; " + kSetUp + " for its mount options";
         }, host, data);
       }},
      {"CIFS", "cifs", "//filer/bbs", "rw,vers=3.1.1", "", {}, true, none,
       [](const std::string& mount, const std::string& host, const std::string& data) {
         return Both([&](const std::string& what, const std::string& dir) {
           return "the " + what + " " + dir + " is on CIFS/SMB (//filer/bbs at " + mount +
                  "): not a supported set-up for nodes on several machines; " + kSetUp;
         }, host, data);
       }},
  };
  for (const FilesystemRow& row : rows) {
    SCOPED_TRACE(row.name);
    Installation inst;
    inst.Finish();
    // mountinfo writes a mount point without a slash at its end, so the one that closes inst.dir
    // is cut off.
    const std::string mount = inst.dir.substr(0, inst.dir.size() - 1);
    struct stat info {};
    // The checker finds a mount by device number as well as by path, so the made-up entry has to
    // carry the real device of the temporary directory.
    ASSERT_EQ(::stat(inst.dir.c_str(), &info), 0);
    if (!row.cmdline.empty()) {
      ::mkdir((inst.dir + ".meta").c_str(), 0755);
      WriteFileBytes(inst.dir + ".meta/cmdline", row.cmdline);
      ::mkdir((inst.dir + ".meta/graphs").c_str(), 0755);
      ::mkdir((inst.dir + ".meta/graphs/active").c_str(), 0755);
      // Each translator gets a directory of its own with a type file in it. The numbers in the
      // names only keep them apart.
      for (std::size_t n = 0; n < row.translators.size(); ++n) {
        const std::string xlator = inst.dir + ".meta/graphs/active/vph-" + std::to_string(n);
        ::mkdir(xlator.c_str(), 0755);
        WriteFileBytes(xlator + "/type", row.translators[n] + "\n");
      }
    }
    NetfsProbe probe;
    // The first entry is an ordinary root filesystem; the second puts the row's type, source and
    // options on the installation's directory. Everything after the lone hyphen is filesystem
    // type, source and options, in that order.
    probe.mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n31 22 " + std::to_string(major(info.st_dev)) + ":" +
                      std::to_string(minor(info.st_dev)) + " / " + mount + " rw,relatime shared:1 - " + row.type +
                      " " + row.source + " " + row.options + "\n";
    // Stands in for the real trial, which would lock files on the local disk. The reason is filled
    // in even when the locks conflict, but it may show up in the output only for the row where
    // they do not.
    probe.locks_conflict = [&row](const std::string& dir, std::string& why) {
      why = "a second open took the lock the first held";
      EXPECT_EQ(dir.back(), '/') << dir;
      return row.locks_conflict;
    };
    std::vector<std::string> notes;
    // Problems and notes are compared separately, so a message that moved from one list to the
    // other fails the row even if its words are unchanged.
    EXPECT_EQ(CheckInstallation(inst.dir, probe, notes), row.problems(mount, inst.host, inst.data));
    EXPECT_EQ(notes, row.notes(mount, inst.host, inst.data));
  }
}

// The lock trial itself, on this machine's filesystem: an OFD lock conflicts
// across two opens, and the scratch file goes again.
TEST(CheckCommand, TheLockTrialConflictsOnALocalFilesystemAndLeavesNothing) {
  TempDir dir;
  std::string why;
  EXPECT_TRUE(SystemNetfsProbe().locks_conflict(dir.path(), why)) << why;
  // rmdir succeeds only on an empty directory, which proves that the scratch file is gone. The
  // directory is then made again, because the next call uses a path below it and TempDir still
  // holds its name.
  EXPECT_EQ(::rmdir(dir.path().c_str()), 0) << "the scratch file was left";
  ::mkdir(dir.path().c_str(), 0700);
  // False has two causes: the locks did not conflict, or the trial could not be made. A caller can
  // tell them apart only by the reason.
  EXPECT_FALSE(SystemNetfsProbe().locks_conflict(dir.path() + "missing/", why));
  EXPECT_NE(why.find("no scratch file could be made"), std::string::npos) << why;
}

// mountinfo's escapes, and the mount of a directory chosen by device and path.
TEST(CheckCommand, MountInfoIsReadAsTheKernelWritesIt) {
  // The three valid lines have one, two and no optional fields before the hyphen, so the type
  // cannot be found by counting fields from the left.
  const std::vector<MountEntry> mounts = ParseMountInfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /srv/bbs\\040share rw,relatime shared:9 master:2 - fuse.glusterfs node1:/vph rw,allow_other\n"
      "41 22 0:50 /data /mnt/data rw - fuse.glusterfs node1:/vph rw\n"
      "garbage\n");
  // The malformed fourth line is skipped without spoiling the entries before it.
  ASSERT_EQ(mounts.size(), 3u);
  // \040 is octal for 32, the space, which mountinfo cannot write plainly because spaces separate
  // its fields.
  EXPECT_EQ(mounts[1].mount_point, "/srv/bbs share");
  EXPECT_EQ(mounts[1].fs_type, "fuse.glusterfs");
  EXPECT_EQ(mounts[1].source, "node1:/vph");
  EXPECT_EQ(mounts[1].options, "rw,allow_other");
  MountEntry found;
  // Entries 40 and 41 share device 0:50, as two mounts of one volume do, so the device alone
  // cannot decide. The path lies under /mnt/data, which picks the second.
  ASSERT_TRUE(FindMount(mounts, makedev(0, 50), "/mnt/data/vph", found));
  EXPECT_EQ(found.mount_point, "/mnt/data");
  ASSERT_TRUE(FindMount(mounts, makedev(0, 50), "/srv/bbs share/host", found));
  EXPECT_EQ(found.mount_point, "/srv/bbs share");
  // The path fits a mount, but no entry has device 0:51. Both must match, so nothing is found.
  EXPECT_FALSE(FindMount(mounts, makedev(0, 51), "/srv/bbs share/host", found));
}
