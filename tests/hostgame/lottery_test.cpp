// The whole lottery on one installation: twelve nodes buy at the same time
// through the stand-in (half by hand, half by the Gods), VPHNPC fills the
// other numbers, VPHDRAW draws, and the stand-in's mail pass carries out every
// bank line.  Afterwards the money, the tickets, the mail and the news agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ledger.h"
#include "lines.h"
#include "records.h"
#include "text.h"
#include "vph_run.h"

namespace {

constexpr int kBuyers = 12;

std::string Mailbox(const VphInstall& install, int n) {
  const std::string path = install.Host("mail" + std::to_string(n) + ".DAT");
  return PathExists(path) ? ReadFileBytes(path) : "";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Lottery, TwelveNodesThenTheDrawingAndTheMailPass) {
  VphInstall install("100", " 2000");
  install.AddProgram("VPHNPC", VPHNPC_PATH);
  install.AddProgram("VPHDRAW", VPHDRAW_PATH);
  install.AddProgram("hostgame", HOSTGAME_PATH);
  std::vector<std::string> ledger;
  for (int n = 0; n < kBuyers; ++n) ledger.push_back(std::to_string(n) + " 30 0 1000 Buyer Number" + std::to_string(n));
  WriteFileBytes(install.Host(kLedgerFile), TextLinesOf(ledger));

  // Twelve visits at once, one node each.
  std::vector<Visit> visits(kBuyers);
  std::vector<std::thread> nodes;
  for (int n = 0; n < kBuyers; ++n) {
    nodes.emplace_back([&, n] {
      const std::string keys = n % 2 == 0 ? "pp" + std::to_string(100000 + 7 * n) : "pg ";
      visits[n] = RunProgram(install.Prog(""), {install.Prog("hostgame"), install.Prog(""), "visit",
                                                std::to_string(n), std::to_string(n + 1), "--keys", keys},
                             {});
    });
  }
  for (auto& t : nodes) t.join();

  std::set<std::string> history;
  for (int n = 0; n < kBuyers; ++n) {
    SCOPED_TRACE("buyer " + std::to_string(n));
    EXPECT_EQ(visits[n].status, 0) << visits[n].output << visits[n].error;
    EXPECT_EQ(Count(visits[n].output, "(charged to the bank: 100 gold)"), 1);
    std::smatch m;
    const std::regex worth("Current Jackpot is worth ([0-9,]+)  gold pieces\\.");
    if (std::regex_search(visits[n].output, m, worth)) history.insert(m[1]);
    EXPECT_TRUE(PathExists(install.Data("TICKET." + std::to_string(n))));
  }
  // Each sale saw its own jackpot: 2,100 to 3,200, none lost, none twice.
  std::set<std::string> expected_history;
  for (int k = 1; k <= kBuyers; ++k) expected_history.insert(LongGrouped(2000 + 100 * k));
  EXPECT_EQ(history, expected_history);
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), " 3200\r\n");

  ASSERT_EQ(RunProgram(install.Data(""), {install.Prog("VPHNPC")}, {}).status, 0);
  for (int n = 0; n <= kLastPlayer; ++n) ASSERT_TRUE(PathExists(install.Data("TICKET." + std::to_string(n))));
  const Visit draw = RunProgram(install.root(), {install.Prog("VPHDRAW")}, {});
  ASSERT_EQ(draw.status, 0) << draw.output;

  // The prizes: every winner one deposit, of the class's share of 3,200.
  const std::map<int, std::string> prize = {{3, "32"}, {4, "160"}, {5, "480"}, {6, "1600"}};
  std::multiset<std::pair<std::string, int>> paid;
  std::map<int, long long> deposits;
  const std::regex winner_class("Winner (?:`2)?([3-6]) out of 6");
  for (int n = 0; n <= kLastPlayer; ++n) {
    const std::string mail = Mailbox(install, n);
    const int count = Count(mail, "\r\n`b") - Count(mail, "\r\n`b-");
    ASSERT_LE(count, 1) << "player " << n;
    EXPECT_EQ(Count(mail, "`b-"), 0) << "the visits' mail passes took every charge";
    if (count == 0) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mail, m, winner_class)) << mail;
    const int k = std::stoi(m[1]);
    EXPECT_NE(mail.find("\r\n`b" + prize.at(k) + "\r\n"), std::string::npos) << mail;
    deposits[n] = std::stoll(prize.at(k));
    paid.insert({Trim(ReadPlayerName(install.Data(kPlayerFile), n + 1)), k});
  }
  // The news names every winner with the class of the ticket.
  const std::string news = ReadFileBytes(install.Host("LOGNOW.TXT"));
  std::multiset<std::pair<std::string, int>> announced;
  const std::regex won("`0([^\r\n]*) `2has won the Lottery!!\r\n[^\r\n]*?([3-6]) out of 6");
  for (auto it = std::sregex_iterator(news.begin(), news.end(), won); it != std::sregex_iterator(); ++it) {
    announced.insert({Trim((*it)[1]), std::stoi((*it)[2])});
  }
  EXPECT_EQ(announced, paid);
  const bool grand = std::any_of(paid.begin(), paid.end(), [](const auto& p) { return p.second == 6; });
  EXPECT_EQ(ReadFileBytes(install.Data(kJackpotFile)), grand ? "1000\r\n" : " 6400\r\n");

  // The mail pass for everyone: each buyer paid once, each prize banked.
  ASSERT_EQ(RunProgram(install.Prog(""), {install.Prog("hostgame"), install.Prog(""), "mail"}, {}).status, 0);
  long long taken_in = 0;
  for (const HostPlayer& p : ReadLedger(install.Host(""))) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.bank, 900 + deposits[p.number]);
    taken_in += 1000 + deposits[p.number] - p.bank;
    EXPECT_EQ(Mailbox(install, p.number), "");
  }
  EXPECT_EQ(taken_in, 100 * kBuyers);

  // No ticket, sale journal, working copy or hidden file is left; the
  // drawing's own journal (its lock file) stands finished.
  const std::vector<std::string> drawing = SplitLines(ReadFileBytes(install.Data("VPHDRAW.JNL")));
  ASSERT_FALSE(drawing.empty());
  EXPECT_EQ(drawing.back(), "END");
  std::vector<std::string> expected = {"data/DRAWINGS.LOG", "data/GP.DAT", "data/PLAYER.VPH", "data/VPH.LCK",
                                       "data/VPHBULL.ANS", "data/VPHBULL.ASC", "data/VPHDRAW.JNL",
                                       "host/LOGNOW.TXT",
                                       "host/" + std::string(kLedgerFile)};
  for (int n = 0; n < kBuyers; ++n) expected.push_back("host/INFO." + std::to_string(n + 1));
  for (int n = 0; n <= kLastPlayer; ++n) {
    if (PathExists(install.Host("mail" + std::to_string(n) + ".DAT"))) {
      expected.push_back("host/mail" + std::to_string(n) + ".DAT");
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(install.Files(), expected);
}

}  // namespace

// The stand-in named by a path relative to the current directory (as the
// README's "sample/hostgame sample visit ..." does) still finds the door.
TEST(Lottery, AVisitFromARelativeInstallationPath) {
  VphInstall install("100", " 2000");
  install.AddProgram("hostgame", HOSTGAME_PATH);
  const Visit visit = RunProgram(install.root(), {install.Prog("hostgame"), "prog", "visit", "5", "1",
                                                  "--keys", "l"}, {});
  EXPECT_EQ(visit.status, 0) << visit.output << visit.error;
  EXPECT_NE(visit.output.find("Current Jackpot is worth"), std::string::npos) << visit.output;
  EXPECT_EQ(visit.error.find("No such file"), std::string::npos) << visit.error;
}
