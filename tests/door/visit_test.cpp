// Whole visits of VPH through its FOSSIL link on pipes, with drop files as
// the host game writes them: the booth's bytes, the menu, the one-ticket
// rule, purchases by the Gods and by hand, the leaving scene and the drop
// file given back, and what start-up refuses before the door layer starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "books/sale.h"
#include "fault.h"
#include "fault_env.h"
#include "lines.h"
#include "records.h"
#include "signal_child.h"
#include "vph_run.h"
#include "vt_screen.h"

namespace {

const std::string kEsc = "\x1b[";
const std::string kGreen = kEsc + "32m";                     // after a reset
const std::string kLight = kEsc + "1m" + kEsc + "32m";       // light green
const std::string kBack = kEsc + "0m" + kEsc + "32m";        // green after light
const std::string kCls = kEsc + "0m" + kEsc + "2J" + kEsc + "H";

std::string BoothLines() {
  return "\r\n"
         "    You open the door to Varek's Wager Den.  Inside are \r\n"
         "    several people waiting in line.  The lines ends at a \r\n"
         "    small window. There, a man is exchanging gold coins \r\n"
         "    for pieces of paper.\r\n"
         "\r\n"
         "     There is a sign on the wall that reads:\r\n";
}

// Title, booth and leaving scene of a visit that leaves at once.
std::string LeavingVisit(bool ansi, const std::string& jackpot_text) {
  if (!ansi) {
    return "\fVarek's Wager Den v1.10\r\n\f" + BoothLines() +
           "     Lottery Tickets 100 gold pieces.\r\n\r\n"
           "    Purchase a Ticket\r\n    Leave Varek's Den\r\n    What do you wish to do? "
           "\fAs you open the door to leave, Varek gives you a few words\r\nof Wisdom\r\n\r\n"
           "    Current Jackpot is worth " + jackpot_text + " gold pieces.\r\n";
  }
  return kCls + kLight + "Varek's Wager Den v1.10\r\n" + kCls + kGreen + BoothLines() +
         "     Lottery Tickets " + kLight + "100" + kBack + " gold pieces.\r\n\r\n" + kLight +
         "    P" + kBack + "urchase a Ticket\r\n" + kLight + "    L" + kBack +
         "eave Varek's Den\r\n    What do you wish to do? " + kCls + kGreen +
         "As you open the door to leave, Varek gives you a few words\r\nof Wisdom\r\n\r\n"
         "    Current Jackpot is worth " + kLight + jackpot_text + kBack + " gold pieces.\r\n" +
         kEsc + "0m";
}

std::string Mail(const std::string& jackpot_text) {
  return TextLinesOf({"", "`b-100", "`%MESSAGE FROM VAREK!",
                      "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2",
                      "   `2Thank you for your purchase.",
                      "`.  `2May the Gods give you luck and fortune!",
                      "`.  `2Current Jackpot is worth `0" + jackpot_text + "  `2gold pieces. "});
}

std::string PlayerRecord(const VphInstall& install, int record) {
  return ReadFileBytes(install.Data(kPlayerFile)).substr(static_cast<std::size_t>(record - 1) * 22, 22);
}

TEST(VphVisit, LeavingShowsTheBoothAndJackpotByteForByte) {
  struct Row {
    const char* name;
    bool ansi;
    const char* keys;
    const char* jackpot;
    const char* shown;
  } rows[] = {
      {"ansi, l", true, "l", " 2000", "2,000"},
      {"plain, L after ignored keys", false, "xq7\r \x1bL", " 2000", "2,000"},
      {"ansi, jackpot 0 shows nothing", true, "L", " 0", ""},
      {"plain, a jackpot above 32767", false, "l", " 1234567", "1,234,567"},
  };
  const auto make = [](const Row& row) { return std::make_unique<VphInstall>("100", row.jackpot); };
  ForEachConcurrently(rows, make, [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop("5", "Bob the Bold", row.ansi));
    Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", row.keys}});
    EXPECT_EQ(visit.status, 0);
    EXPECT_EQ(visit.output, LeavingVisit(row.ansi, row.shown));
    EXPECT_FALSE(PathExists(install.Data("TICKET.5")));
    EXPECT_FALSE(PathExists(install.Host("mail5.DAT")));
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), std::string(row.jackpot) + "\r\n");
  });
}

// Every screen the door clears looks the same on a VT-style terminal, which
// does not home the cursor on ESC[2J, as on a fresh one: each screen starts
// at the top left, not wherever the last one left the cursor.
TEST(VphVisit, EveryClearedScreenStartsAtTheTopOfAVtTerminal) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                        {"Press a key to Continue", " "}});
  ASSERT_EQ(visit.status, 0);
  const std::string& out = visit.output;
  const std::string clear = kEsc + "0m" + kEsc + "2J";
  std::vector<std::size_t> clears;
  for (std::size_t at = out.find(kEsc + "2J"); at != std::string::npos; at = out.find(kEsc + "2J", at + 1)) {
    EXPECT_EQ(out.compare(at + 4, 3, kEsc + "H"), 0) << "no home after the clear at byte " << at;
    clears.push_back(at - 4);
  }
  ASSERT_GE(clears.size(), 4u);  // title, booth, purchase, leaving
  VtScreen caller;
  caller.Feed(out.substr(0, clears[0]));
  for (std::size_t i = 0; i < clears.size(); ++i) {
    SCOPED_TRACE("screen " + std::to_string(i + 1));
    ASSERT_EQ(out.compare(clears[i], clear.size(), clear), 0);
    const std::size_t end = i + 1 < clears.size() ? clears[i + 1] : out.size();
    const std::string screen = out.substr(clears[i], end - clears[i]);
    caller.Feed(screen);
    VtScreen fresh;
    fresh.Feed(screen);
    EXPECT_EQ(caller.Rows(), fresh.Rows());
  }
  VtScreen booth;
  booth.Feed(out.substr(0, clears[2]));
  EXPECT_EQ(booth.Rows()[1], "    You open the door to Varek's Wager Den.  Inside are");
}

TEST(VphVisit, GodsPurchaseWritesTicketJackpotAndCharge) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                        {"Press a key to Continue", " "}});
  EXPECT_EQ(visit.status, 0);
  std::vector<std::string> ticket = SplitLines(ReadFileBytes(install.Data("TICKET.5")));
  ASSERT_EQ(ticket.size(), 6u);
  std::string shown;
  for (const auto& line : ticket) {
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], ' ');
    EXPECT_TRUE(line[1] >= '0' && line[1] <= '9');
    shown += line;
  }
  EXPECT_NE(visit.output.find("Your numbers are: " + kLight + shown + "\r\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), Mail("2,100"));
  EXPECT_NE(visit.output.find("worth " + kLight + "2,100" + kBack + " gold pieces."), std::string::npos);
  EXPECT_FALSE(PathExists(install.Data("SALE.5")));
}

// The leaving scene shows the jackpot the sale left, as the purchase message
// does, without reading GP.DAT again: what another node sells meanwhile is
// not shown as this sale's.  A visit without a sale reads it.
TEST(VphVisit, TheLeavingSceneShowsTheJackpotItsSaleLeft) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                        {"Press a key to Continue", " ",
                         [&] { WriteFileBytes(install.Data(kJackpotFile), " 2200\r\n"); }}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), Mail("2,100"));
  EXPECT_NE(visit.output.find("worth " + kLight + "2,100" + kBack + " gold pieces."), std::string::npos);

  install.WriteDrop("2", SampleDrop("6"));
  visit = RunVph(install, {"2"}, {{"What do you wish to do? ", "l"}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_NE(visit.output.find("worth " + kLight + "2,200" + kBack + " gold pieces."), std::string::npos);
}

// Keys other than 0 to 9 at a pick prompt are dropped unseen (a comma, a
// double quote or a CR would write a ticket the drawing cannot read; so would
// "/" and ":", right below 0 and above 9), and the digits themselves are not
// shown either.
TEST(VphVisit, HandPicksTakeOnlyDigitsAndShowNone) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "P"}, {"Whadya Choose", "p"},
                        {"First Number", ":9,\"\r/0a3 \x1b" "456"}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_EQ(ReadFileBytes(install.Data("TICKET.5")), "9\r\n0\r\n3\r\n4\r\n5\r\n6\r\n");
  const std::string plain = "\r\n    OK, choose your ";
  for (const char* next : {"Second", "Third", "Fourth", "Fifth", "Sixth"}) {
    EXPECT_NE(visit.output.find("(0 - 9) " + plain + next), std::string::npos) << next;
  }
  EXPECT_NE(visit.output.find("Sixth Number (0 - 9) " + kCls), std::string::npos);
  EXPECT_NE(visit.output.find("    Thank you, you will be notified if you are a winner\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), Mail("2,100"));
}

TEST(VphVisit, ASecondTicketIsRefused) {
  struct Row {
    const char* name;
    const char* ticket;
  } rows[] = {
      {"ticket written by VPHNPC", " 1\r\n 2\r\n 3\r\n 4\r\n 5\r\n 6\r\n"},
      {"ticket picked by hand, other spelling", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n"},
  };
  ForEachConcurrently(rows, UsualInstall(), [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop("7", "Ann"));
    const std::string ticket_name = row.ticket[0] == ' ' ? "TICKET.7" : "ticket.7";
    WriteFileBytes(install.Data(ticket_name), row.ticket);
    Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "p"}, {"another ticket", "x"}});
    EXPECT_EQ(visit.status, 0);
    // The purchase entry clears the screen before Varek answers.
    const std::size_t cleared = visit.output.find("What do you wish to do? " + kCls);
    ASSERT_NE(cleared, std::string::npos) << visit.output;
    EXPECT_LT(cleared, visit.output.find("Varek says:"));
    EXPECT_NE(visit.output.find("Varek says:\r\n\r\n\r\n" + kBack +
                                "    I'm sorry Ann, but you already have\r\n"
                                "    a ticket. You will have to wait until we draw the \r\n"
                                "    numbers before you purchase another ticket\r\n" + kCls),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(install.Data(ticket_name)), row.ticket);
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
    EXPECT_FALSE(PathExists(install.Host("mail7.DAT")));
  });
}

// A ticket that comes into being between the ticket test and the sale (VPHNPC
// filling the number, or the same player on another node): nothing is sold
// or charged, and Varek turns the player away instead of a fatal error.
TEST(VphVisit, ATicketWrittenMeanwhileIsRefusedNotFatal) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5", "Ann"));
  const std::string npc = " 9\r\n 9\r\n 9\r\n 9\r\n 9\r\n 9\r\n";
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "p"},
                        {"Whadya Choose", "p"},
                        {"First Number", "123456",
                         [&] { WriteFileBytes(install.Data("TICKET.5"), npc); }},
                        {"another ticket", "x"}});
  EXPECT_EQ(visit.status, 0) << visit.output;
  EXPECT_NE(visit.output.find("but you already have"), std::string::npos) << visit.output;
  EXPECT_EQ(visit.output.find("Fatal"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(install.Data("TICKET.5")), npc);
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_FALSE(PathExists(install.Host("mail5.DAT")));
  EXPECT_FALSE(PathExists(install.Data("SALE.5")));
}

// The drop file comes back line for line: a comma in a line shifts nothing,
// line 5 holds the minutes left, line 6 the trimmed name.  It is rewritten in
// place, not emptied and made anew.
TEST(VphVisit, DropFileComesBackLineForLine) {
  VphInstall install("100", " 2000");
  DropLines drop = SampleDrop("5", "  Bob, the \"Bold\"   ", false);
  install.WriteDrop("7", drop);
  struct stat before {};
  stat(install.Host("INFO.7").c_str(), &before);
  Visit visit = RunVph(install, {"7"}, {{"What do you wish to do? ", "l"}});
  EXPECT_EQ(visit.status, 0);
  drop[4] = "30";
  drop[5] = "Bob, the \"Bold\"";
  EXPECT_EQ(ReadFileBytes(install.Host("INFO.7")),
            TextLinesOf(std::vector<std::string>(drop.begin(), drop.end())));
  struct stat after {};
  stat(install.Host("INFO.7").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The name as read keeps its trailing blanks in the greeting-side record.
  EXPECT_EQ(PlayerRecord(install, 6), std::string("Bob, the \"Bold\"     ") + "\x05" + '\0');
}

// Minutes left beyond the 16-bit field come back as its largest value, not
// wrapped round to a negative count.
TEST(VphVisit, MinutesLeftComeBackWithinTheField) {
  struct Row {
    const char* minutes;
    const char* back;
  } rows[] = {{"99999", "32767"}, {"32767", "32767"}, {"70000", "32767"}};
  ForEachConcurrently(rows, UsualInstall(), [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.minutes);
    DropLines drop = SampleDrop("5", "Bob", false);
    drop[4] = row.minutes;
    install.WriteDrop("7", drop);
    Visit visit = RunVph(install, {"7"}, {{"What do you wish to do? ", "l"}});
    EXPECT_EQ(visit.status, 0);
    drop[4] = row.back;
    EXPECT_EQ(ReadFileBytes(install.Host("INFO.7")),
              TextLinesOf(std::vector<std::string>(drop.begin(), drop.end())));
  });
}

TEST(VphVisit, PlayerFileCreatedAndRecordWritten) {
  struct Row {
    const char* name;
    const char* player;
    const char* player_name;
    int record;
    std::string expected;
  } rows[] = {
      {"long name cut to 20", "3", "Sir Reginald the Unready", 4,
       std::string("Sir Reginald the Unr") + "\x03" + '\0'},
      {"number 200 gets record 201", "200", "Far Away", 201, std::string("Far Away            ") + "\xc8" + '\0'},
  };
  ForEachConcurrently(rows, UsualInstall(), [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop(row.player, row.player_name, false));
    Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    EXPECT_EQ(visit.status, 0);
    EXPECT_EQ(ReadFileBytes(install.Data(kPlayerFile)).size(),
              static_cast<std::size_t>(std::max(150, row.record)) * 22);
    EXPECT_EQ(PlayerRecord(install, 53), std::string("Tam Orrel           ") + "\x34" + '\0');
    EXPECT_EQ(PlayerRecord(install, 1), std::string("Korg                ") + '\0' + '\0');
    EXPECT_EQ(PlayerRecord(install, row.record), row.expected);
  });
}

// The first and the last player numbers of the drawing: a sale of theirs
// that died (killed at its mailbox) is settled by their next visit, after
// which ticket, jackpot and charge agree and nothing of the sale is left.
TEST(VphVisit, TheFirstAndLastPlayersSettleTheirOwnDeadSale) {
  ForEachConcurrently(std::vector<int>{0, 149}, UsualInstall(), [](int player, VphInstall& install) {
    const std::string number = std::to_string(player);
    SCOPED_TRACE("player " + number);
    install.WriteDrop("1", SampleDrop(number, "Edge"));
    Config config;
    config.host_dir = install.Host("");
    config.data_dir = install.Data("");
    config.ticket_price = "100";
    const std::string mailbox = install.Host("mail" + number + ".DAT");
    const pid_t seller = fork();
    if (seller == 0) {
      FaultEnv env;
      env.SetHook([&](FileChange, const std::string& path) {
        if (path == mailbox) SignalChild(getpid(), SIGKILL);
        return 0;
      });
      config.env = &env;
      SellTicket(config, player, {"1", "2", "3", "4", "5", "6"});
      _exit(0);
    }
    int status = 0;
    waitpid(seller, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(PathExists(install.Data("SALE." + number)));
    Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "l"}});
    EXPECT_EQ(visit.status, 0);
    EXPECT_FALSE(PathExists(install.Data("SALE." + number)));
    EXPECT_NE(ReadFileBytes(install.Root("error.log")).find("Sale of TICKET." + number),
              std::string::npos);
    // Completed or undone: ticket, price and charge, all three or none.
    const bool sold = PathExists(install.Data("TICKET." + number));
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), sold ? " 2100\r\n" : " 2000\r\n");
    EXPECT_EQ(PathExists(mailbox) ? ReadFileBytes(mailbox) : "", sold ? Mail("2,100") : "");
  });
}

// A player number of 150 or more would be charged for a ticket no drawing
// reads: Varek turns the purchase down before anything is written.
TEST(VphVisit, PlayerNumberBeyondTheDrawingIsNotSold) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("150", "Late", false));
  Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "p"}, {"cannot sell", " "}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_NE(visit.output.find("    I'm sorry Late, but my book holds no page for you,\r\n"
                              "    so I cannot sell you a ticket.\r\n"),
            std::string::npos);
  EXPECT_FALSE(PathExists(install.Data("TICKET.150")));
  EXPECT_FALSE(PathExists(install.Host("mail150.DAT")));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_EQ(PlayerRecord(install, 151), std::string("Late                ") + "\x96" + '\0');
}

// The number's value names the files, as trimmed number text.
TEST(VphVisit, PlayerNumberFormsNameOneTicket) {
  const std::vector<const char*> forms = {"05", "5.0", "+5", "  5", "5.", "+05.00"};
  ForEachConcurrently(forms, UsualInstall(), [](const char* form, VphInstall& install) {
    SCOPED_TRACE(form);
    install.WriteDrop("1", SampleDrop(form, "Five", false));
    Visit visit = RunVph(install, {"1"},
                         {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                          {"Press a key to Continue", " "}});
    EXPECT_EQ(visit.status, 0);
    EXPECT_EQ(install.Files(),
              (std::vector<std::string>{"data/GP.DAT", "data/PLAYER.VPH", "data/TICKET.5",
                                        "data/VPH.LCK", "host/INFO.1", "host/mail5.DAT"}));
    EXPECT_EQ(PlayerRecord(install, 6), std::string("Five                ") + "\x05" + '\0');
  });
}

TEST(VphVisit, MissingJackpotFileIsAFatalError) {
  struct Row {
    const char* name;
    std::vector<ScriptStep> script;
  } rows[] = {
      {"leaving", {{"What do you wish to do? ", "l"}}},
      {"buying", {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}}},
  };
  const auto make = [](const Row&) { return std::make_unique<VphInstall>("100", ""); };
  ForEachConcurrently(rows, make, [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop("5", "Bob", false));
    const std::string drop_before = ReadFileBytes(install.Host("INFO.1"));
    Visit visit = RunVph(install, {"1"}, row.script);
    EXPECT_EQ(visit.status, 1);
    const std::string fatal = "An Fatal Error has occured Contact Sysop";
    ASSERT_GE(visit.output.size(), fatal.size());
    EXPECT_EQ(visit.output.substr(visit.output.size() - fatal.size()), fatal);
    std::vector<std::string> log = SplitLines(ReadFileBytes(install.Root("error.log")));
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], "Error Code:  53   File not found");
    EXPECT_EQ(log[2], "Contact Technical Support");
    EXPECT_EQ(log[3], " ");
    EXPECT_EQ(log[4], install.Data(kJackpotFile) + "  Player: 5")
        << "the designed lines, then the file and whose visit failed";
    // No ticket without its charge, and the host keeps its drop file.
    EXPECT_EQ(install.Files(), (std::vector<std::string>{"data/PLAYER.VPH", "data/VPH.LCK", "error.log", "host/INFO.1"}));
    EXPECT_EQ(ReadFileBytes(install.Host("INFO.1")), drop_before);
  });
}

// A jackpot the price would take past 32 bits ends the visit: error.log
// names GP.DAT, what it holds, the price and the player, and nothing is sold.
TEST(VphVisit, AJackpotAtTheCeilingIsAnOverflowThatSaysWhatAndWhose) {
  VphInstall install("100", " 2147483600");
  install.WriteDrop("1", SampleDrop("5", "Bob", false));
  Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}});
  EXPECT_EQ(visit.status, 1);
  std::vector<std::string> log = SplitLines(ReadFileBytes(install.Root("error.log")));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "Error Code:  6   Overflow");
  EXPECT_EQ(log[4], install.Data(kJackpotFile) +
                        " holds 2147483600: the ticket price of 100 would take it past 2147483647  Player: 5");
  EXPECT_EQ(install.Files(), (std::vector<std::string>{"data/GP.DAT", "data/PLAYER.VPH", "data/VPH.LCK",
                                                       "error.log", "host/INFO.1"}));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2147483600\r\n");
}

// The caller hangs up where the DOS door still had the jackpot update and the
// charge to come: the sale is already complete.
TEST(VphVisit, HangUpAtPressAKeyLeavesAPaidTicket) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  const std::string drop_before = ReadFileBytes(install.Host("INFO.1"));
  Visit visit = RunVph(install, {"1"},
                       {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                        {"Press a key to Continue", "\x04"}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_TRUE(PathExists(install.Data("TICKET.5")));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), Mail("2,100"));
  EXPECT_EQ(visit.output.find("Current Jackpot"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(install.Host("INFO.1")), drop_before);
}

// Before the door layer starts, a failure ends the program with the error on
// standard error and status 1: nothing on the caller's line, no file touched.
TEST(VphVisit, StartUpFailuresTouchNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* config;  // nullptr: the installation's own
    bool drop;
    const char* port = nullptr;  // drop-file line 9, and line 12 empty (no FOSSIL)
    const char* told = "";       // in the error's text
  } rows[] = {
      {"node ../x", {"../x"}, nullptr, true},
      {"node 1/2", {"1/2"}, nullptr, true},
      {"no node", {}, nullptr, true},
      {"node of four", {"ABCD"}, nullptr, true},
      {"node with a blank inside", {"1", "2"}, nullptr, true},
      {"no drop file", {"9"}, nullptr, true},
      {"no VPH.CFG", {"1"}, "", true},
      {"short VPH.CFG", {"1"}, "host\r\ndata\r\n", true},
      {"short drop file", {"1"}, nullptr, false},
      {"data directory is a file", {"1"}, "DATAFILE", true},
      // A session that could serve nobody: no sysop's terminal on the pipes
      // of local mode, no device for the port of UART mode.
      {"local mode without a terminal", {"1"}, nullptr, true, "0",
       "local mode: standard input and output are not a terminal"},
      {"UART mode on a device that is not there", {"1"}, nullptr, true, "99",
       "UART mode: /dev/ttyS98 (port 99, COM99 unset): No such file or directory; set COM99"},
      // A character device that is no terminal (TCGETS fails).
      {"UART mode on /dev/null", {"1"}, nullptr, true, "5",
       "UART mode: COM5=/dev/null is not a terminal (Inappropriate ioctl for device), so no serial "
       "line; set COM5"},
  };
  setenv("COM5", "/dev/null", 1);  // the doors' environment; set before the rows start
  ForEachConcurrently(rows, UsualInstall(), [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    DropLines drop = SampleDrop("5");
    if (row.port != nullptr) {
      drop[8] = row.port;
      drop[11] = "";
    }
    install.WriteDrop("1", drop);
    if (!row.drop) WriteFileBytes(install.Host("INFO.1"), "5\r\n3\r\n0\r\n0\r\n30\r\nBob\r\n");
    if (row.config != nullptr && std::string(row.config) == "DATAFILE") {
      WriteFileBytes(install.Root("plain"), "x");
      WriteFileBytes(install.Prog(kConfigFile),
                     TextLinesOf({install.Host(""), install.Root("plain/"), "r", "100", "01", "05",
                                  "15", "5", "1000", "-1", "*"}));
    } else if (row.config != nullptr && *row.config == '\0') {
      std::remove(install.Prog(kConfigFile).c_str());
    } else if (row.config != nullptr) {
      WriteFileBytes(install.Prog(kConfigFile), row.config);
    }
    const std::vector<std::string> files = install.Files();
    const std::string drop_before = ReadFileBytes(install.Host("INFO.1"));
    Visit visit = RunVph(install, row.args, {});
    EXPECT_EQ(visit.status, 1);
    EXPECT_EQ(visit.output, "");
    EXPECT_NE(visit.error, "");
    EXPECT_NE(visit.error.find(row.told), std::string::npos) << visit.error;
    EXPECT_EQ(install.Files(), files);
    EXPECT_EQ(ReadFileBytes(install.Host("INFO.1")), drop_before);
  });
  unsetenv("COM5");
}

// What start-up refuses says so on standard error in one line a sysop can act
// on: the program, the file, and the VPH.CFG line naming its directory.  An
// empty data directory line is refused before PLAYER.VPH could be made in
// the directory the door was started in.
TEST(VphVisit, StartUpFailuresNameTheProgramTheFileAndTheLine) {
  struct Row {
    const char* name;
    std::function<void(const VphInstall&, std::vector<std::string>&)> config;
    std::function<std::string(const VphInstall&)> error;
  } rows[] = {
      {"data directory misspelt",
       [](const VphInstall& i, std::vector<std::string>& c) { c[1] = i.Root("dta/"); },
       [](const VphInstall& i) {
         return "VPH: Path not found (" + i.Root("dta/PLAYER.VPH") + "; " + i.Prog(kConfigFile) +
                " line 2 names the data directory \"" + i.Root("dta/") + "\")\n";
       }},
      {"data directory line empty",
       [](const VphInstall&, std::vector<std::string>& c) { c[1] = ""; },
       [](const VphInstall& i) {
         return "VPH: Path not found (" + i.Prog(kConfigFile) +
                " line 2, the data directory, is empty)\n";
       }},
      {"host directory misspelt",
       [](const VphInstall& i, std::vector<std::string>& c) { c[0] = i.Root("lrd\\"); },
       [](const VphInstall& i) {
         return "VPH: Path not found (" + i.Root("lrd/INFO.1") + "; " + i.Prog(kConfigFile) +
                " line 1 names the host directory \"" + i.Root("lrd/") + "\")\n";
       }},
      {"no VPH.CFG", nullptr,
       [](const VphInstall& i) { return "VPH: File not found (" + i.Prog(kConfigFile) + ")\n"; }},
  };
  ForEachConcurrently(rows, UsualInstall(), [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop("5"));
    std::vector<std::string> config = {install.Host(""), install.Data(""), "r", "100", "01", "05",
                                       "15", "5", "1000", "-1", "*"};
    if (row.config) {
      row.config(install, config);
      WriteFileBytes(install.Prog(kConfigFile), TextLinesOf(config));
    } else {
      std::remove(install.Prog(kConfigFile).c_str());
    }
    const std::vector<std::string> files = install.Files();
    Visit visit = RunVph(install, {"1"}, {});
    EXPECT_EQ(visit.status, 1);
    EXPECT_EQ(visit.output, "");
    EXPECT_EQ(visit.error, row.error(install));
    EXPECT_EQ(install.Files(), files) << "nothing made, here or in the current directory";
  });
}

// A file size limit reached by the charge fails the sale, which is undone,
// instead of killing the door half-way through the message.
TEST(VphVisit, AFileSizeLimitAtTheChargeUndoesTheSale) {
  VphInstall install("100", " 2000");
  install.WriteDrop("1", SampleDrop("5"));
  const std::string earlier(3900, 'x');
  WriteFileBytes(install.Host("mail5.DAT"), earlier);
  Visit visit = RunProgram(install.root(), {"/usr/bin/prlimit", "--fsize=4096", "prog/VPH", "1"},
                           {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}});
  EXPECT_EQ(visit.status, 1);
  const std::string fatal = "An Fatal Error has occured Contact Sysop";
  EXPECT_NE(visit.output.find(fatal), std::string::npos) << visit.error;
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), earlier);
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
  EXPECT_FALSE(PathExists(install.Data("TICKET.5")));
  EXPECT_FALSE(PathExists(install.Data("SALE.5")));
}

// A player line that is not a player number is refused before the door
// starts: read as far as it goes it would name another player ("abc" is 0,
// "1e9" is 1, "5.5" rounds to 6), who would pay for the ticket; a negative
// number or one beyond the record's 16 bits names no record at all.
TEST(VphVisit, PlayerLineThatIsNotANumberIsRefused) {
  const std::vector<const char*> lines = {"abc", "\"5\"", "1e9", "5,6", "5 6",   "-",
                                          "",    "5.5",   "-3",  "-1",  "40000", "32768"};
  ForEachConcurrently(lines, UsualInstall(), [](const char* line, VphInstall& install) {
    SCOPED_TRACE(line);
    install.WriteDrop("1", SampleDrop(line));
    const std::vector<std::string> files = install.Files();
    const std::string drop_before = ReadFileBytes(install.Host("INFO.1"));
    Visit visit = RunVph(install, {"1"},
                         {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"},
                          {"Press a key to Continue", " "}});
    EXPECT_EQ(visit.status, 1);
    EXPECT_EQ(visit.output, "");
    EXPECT_NE(visit.error.find("not a player number"), std::string::npos) << visit.error;
    EXPECT_EQ(install.Files(), files);
    EXPECT_EQ(ReadFileBytes(install.Host("INFO.1")), drop_before);
    EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2000\r\n");
  });
}

// A long player line is quoted cut, its length said, and its control bytes
// shown as such, so the message neither grows with the file nor works the
// sysop's terminal; a drop file far longer than its form is refused unread.
TEST(VphVisit, ALongDropFileLineIsQuotedCutAndAHugeDropFileRefused) {
  struct Row {
    const char* name;
    std::string line;
    std::string said;
  };
  const Row rows[] = {
      {"a line of 60,000 bytes", "\x1b[2J" + std::string(59996, 'x'),
       "holds \"^[[2J" + std::string(196, 'x') + "\"... (60000 bytes), not a player number"},
      {"a line of a megabyte", std::string(1 << 20, 'x'), " bytes, more than such a file can hold (65536)"},
  };
  const auto make = [](const Row&) { return std::make_unique<VphInstall>("100", " 2000"); };
  ForEachConcurrently(rows, make, [](const Row& row, VphInstall& install) {
    SCOPED_TRACE(row.name);
    install.WriteDrop("1", SampleDrop(row.line));
    const Visit visit = RunVph(install, {"1"}, {});
    EXPECT_EQ(visit.status, 1);
    EXPECT_NE(visit.error.find(row.said), std::string::npos) << visit.error.substr(0, 2000);
    EXPECT_LT(visit.error.size(), 1000u);
  });
}

}  // namespace

namespace {

// A sale killed after its jackpot step left its journal; the player's next
// visit completes it (the charge reaches the mailbox once) before the booth,
// records it, and then refuses a second ticket as usual.
TEST(VphVisit, TheNextVisitSettlesASaleThatWasKilled) {
  VphInstall install("100", " 2100");
  install.WriteDrop("1", SampleDrop("5", "Ann"));
  WriteFileBytes(install.Data("TICKET.5"), " 1\r\n 2\r\n 3\r\n 4\r\n 5\r\n 6\r\n");
  WriteFileBytes(install.Data("SALE.5"),
                 "SALE 2 5 100\r\nTICKET\r\nJACKPOT 2000 2100\r\nADDED\r\n" + std::string(40, ' '));
  Visit visit = RunVph(install, {"1"}, {{"What do you wish to do? ", "p"}, {"another ticket", "x"}});
  EXPECT_EQ(visit.status, 0);
  EXPECT_EQ(ReadFileBytes(install.Host("mail5.DAT")), Mail("2,100"));
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 2100\r\n");
  EXPECT_FALSE(PathExists(install.Data("SALE.5")));
  EXPECT_NE(ReadFileBytes(install.Root("error.log")).find("Sale of TICKET.5: completed"), std::string::npos);
}

}  // namespace
