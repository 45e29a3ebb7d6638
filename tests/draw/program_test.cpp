// Whole-program runs of VPHDRAW on fixture installations: the program and its
// VPH.CFG in prog/, host and data directories beside them, run from the
// installation's root (where error.log goes) with standard output a pipe, so
// every progress message is a line of its own.  The drawn numbers are secret,
// so these runs check what does not depend on them; runs that each cost the
// one-second pause are started side by side.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "lines.h"
#include "records.h"
#include "temp_dir.h"
#include "text.h"
#include "signal_child.h"

namespace {

const char kHeader[] =
    "\n"
    "Varek's Wager Den  Lotto Drawing Utility  v1.10\n"
    "\n"
    "Reading Config File: Done!\n"
    "Varek's Wager Den v1.10\n"
    "Drawing Lotto Numbers\n";

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct Settings {
  std::string mode = "*";
  std::string reset = "500";
  std::string limit = "-1";
  bool backslashes = false;  // write the directories the DOS way
};

// One installation in a temporary directory.
class Installation {
 public:
  explicit Installation(const Settings& settings = Settings()) {
    for (const char* dir : {"prog", "host", "data"}) {
      EXPECT_EQ(mkdir((root_ / dir).c_str(), 0755), 0);
    }
    std::filesystem::copy_file(VPHDRAW_PATH, Prog("VPHDRAW"));
    std::string host = Host(""), data = Data("");
    if (settings.backslashes) {
      for (char& c : host) c = c == '/' ? '\\' : c;
      for (char& c : data) c = c == '/' ? '\\' : c;
    }
    WriteFileBytes(Prog(kConfigFile),
                   TextLines({host, data, "reserved", "100", "10", "25", "50", "100", settings.reset,
                              settings.limit, settings.mode}));
  }

  std::string Root() const { return root_.path(); }
  std::string Prog(const std::string& name) const { return root_ / ("prog/" + name); }
  std::string Host(const std::string& name) const { return root_ / ("host/" + name); }
  std::string Data(const std::string& name) const { return root_ / ("data/" + name); }
  std::string ErrorLog() const { return root_ / kErrorLog; }

  // Starts the program; Finish collects it.  With `no_output` its standard
  // output is closed from the start.
  void Start(bool no_output = false) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (no_output) close(STDOUT_FILENO);
      if (file_size_limit != RLIM_INFINITY) {
        const struct rlimit limit = {file_size_limit, file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (chdir(Root().c_str()) != 0) _exit(126);
      const std::string program = Prog("VPHDRAW");
      execl(program.c_str(), "VPHDRAW", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_fd_ = out[0];
  }

  // Reads the screen until it holds `text`.
  void ReadUntil(const std::string& text) {
    char buffer[256];
    while (screen.find(text) == std::string::npos) {
      ssize_t n = read(out_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "the screen ended before \"" << text << "\"";
      screen.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The screen goes away (a closed pipe, a `| head` that has had enough).
  void CloseScreen() {
    close(out_fd_);
    out_fd_ = -1;
  }

  void Signal(int signal_number) { ASSERT_EQ(SignalChild(pid_, signal_number), 0); }

  void Finish() {
    char buffer[4096];
    ssize_t n;
    while (out_fd_ >= 0 && (n = read(out_fd_, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (out_fd_ >= 0) close(out_fd_);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    exit_status = WEXITSTATUS(status);
  }

  void Run() {
    Start();
    Finish();
  }

  std::string screen;
  int exit_status = -1;
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the program, in bytes

 private:
  TempDir root_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

const std::regex kDateLine(R"(\d\d-\d\d-\d{4}    \d\d:\d\d:\d\d)");

std::string NewsRule() { return "`." + std::string(32, ' ') + "`2-`0=`2-`0=`2-`0=`2-"; }

std::string NoWinnerNews(const std::string& grouped) {
  return TextLines({"`.  `2No one won the Lottery Grand Prize!!",
                    "`2  Next Drawing is For `0" + grouped + "`2 gold pieces.", NewsRule()});
}

// A drawing without tickets: 150 "No Ticket!", then the roll-over by each rule.
TEST(VphdrawProgram, WithoutTicketsTheJackpotRollsOverByTheConfiguredRule) {
  const std::string kDoubled = "No Winners:Grand Prize x 2";
  const std::string kOverflow = "Grand Prize exceeded 2 billion.  Auto Reset!!";
  const std::string kLimit = "Lottery has exceeded Limit! Resetting!";
  struct Row {
    const char* name;
    Settings settings;
    const char* jackpot;
    std::vector<std::string> messages;
    const char* jackpot_after;
    const char* announced;
  } rows[] = {
      {"doubles (directories written with backslashes)", {"*", "500", "-1", true}, " 800",
       {kDoubled}, " 1600\r\n", "1,600"},
      {"doubling past 32 bits resets", {"*", "500", "-1"}, " 1500000000", {kDoubled, kOverflow},
       " 500\r\n", "500"},
      {"a limit reached resets to line 9 as written", {"*", "500", "1200"}, " 600",
       {kDoubled, kLimit}, "500\r\n", "500"},
      {"the limit still applies after the 32-bit reset", {"*", "500", "400"}, " 1500000000",
       {kDoubled, kOverflow, kLimit}, "500\r\n", "500"},
      {"adds line 9", {"+", "500", "-1"}, " 800", {"No Winners: Grand Prize + 500"}, " 1300\r\n",
       "1,300"},
      {"adding up to the limit resets", {"+", "250", "1050"}, " 800",
       {"No Winners: Grand Prize + 250", kLimit}, "250\r\n", "250"},
  };
  std::vector<std::unique_ptr<Installation>> runs;
  for (const Row& row : rows) {
    runs.push_back(std::make_unique<Installation>(row.settings));
    Installation& run = *runs.back();
    WriteFileBytes(run.Data(kJackpotFile), std::string(row.jackpot) + "\r\n");
    WriteFileBytes(run.Host(kNewsFile), "`2 Earlier news\r\n");
    WriteFileBytes(run.Data("TICKET.150"), TextLines({"1", "2", "3", "4", "5", "6"}));
    run.Start();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Row& row = rows[i];
    Installation& run = *runs[i];
    SCOPED_TRACE(row.name);
    run.Finish();
    std::string expected = kHeader + Repeat("No Ticket!\n", 150);
    for (const std::string& message : row.messages) expected += message + "\n";
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.screen, expected);
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), row.jackpot_after);
    EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), "`2 Earlier news\r\n" + NoWinnerNews(row.announced));
    EXPECT_EQ(Listing(run.Host("")), (std::set<std::string>{"LOGNOW.TXT"}));
    EXPECT_EQ(ReadFileBytes(run.Data("TICKET.150")), TextLines({"1", "2", "3", "4", "5", "6"}));
    EXPECT_FALSE(PathExists(run.ErrorLog()));
  }
}

TEST(VphdrawProgram, ARollOverModeOtherThanStarOrPlusIsRefusedBeforeAnythingIsTouched) {
  const char* modes[] = {"x", "* ", "", "++"};
  std::vector<std::unique_ptr<Installation>> runs;
  for (const char* mode : modes) {
    Settings settings;
    settings.mode = mode;
    runs.push_back(std::make_unique<Installation>(settings));
    Installation& run = *runs.back();
    WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
    WriteFileBytes(run.Data("TICKET.0"), TextLines({"1", "2", "3", "4", "5", "6"}));
    run.Start();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string mode = modes[i];
    Installation& run = *runs[i];
    SCOPED_TRACE("mode \"" + mode + "\"");
    run.Finish();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.screen,
              "\nVarek's Wager Den  Lotto Drawing Utility  v1.10\n\nReading Config File: Done!\n"
              "VPH.CFG line 11, the roll-over mode, holds \"" + mode +
                  "\": it must be \"*\" (double the jackpot) or \"+\" (add line 9).\n"
                  "Nothing was drawn; the tickets and GP.DAT are unchanged.\n");
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 800\r\n");
    EXPECT_EQ(ReadFileBytes(run.Data("TICKET.0")), TextLines({"1", "2", "3", "4", "5", "6"}));
    EXPECT_TRUE(Listing(run.Host("")).empty());
    std::vector<std::string> log = SplitLines(ReadFileBytes(run.ErrorLog()), "\r\n");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(std::regex_match(log[0], kDateLine)) << log[0];
    EXPECT_EQ(log[1], "Error Code:  5   Illegal function call");
    EXPECT_EQ(log[2], "Contact Technical Support");
    EXPECT_EQ(log[3], "Program: VPHDRAW");
    EXPECT_EQ(log[4], " ");
    EXPECT_EQ(log[5], "VPH.CFG line 11: roll-over mode \"" + mode + "\" is not \"*\" or \"+\"");
  }
}

// VPH.CFG is looked for beside the program, not in the current directory.
TEST(VphdrawProgram, AMissingOrShortConfigurationEndsWithTheFatalRecord) {
  struct Row {
    const char* name;
    int lines;  // of VPH.CFG beside the program; 0 = none there
    const char* log_line;
  } rows[] = {
      {"missing beside the program", 0, "Error Code:  53   File not found"},
      {"ten values", 10, "Error Code:  62   Input past end of file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation run;
    const std::string config = ReadFileBytes(run.Prog(kConfigFile));
    WriteFileBytes(run.Root() + kConfigFile, config);  // in the current directory: not used
    std::vector<std::string> lines = SplitLines(config, "\r\n");
    lines.resize(row.lines);
    if (row.lines == 0) {
      std::filesystem::remove(run.Prog(kConfigFile));
    } else {
      WriteFileBytes(run.Prog(kConfigFile), TextLines(lines));
    }
    WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
    WriteFileBytes(run.Data("TICKET.0"), TextLines({"1", "2", "3", "4", "5", "6"}));

    run.Run();

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.screen,
              "\nVarek's Wager Den  Lotto Drawing Utility  v1.10\n\n"
              "Reading Config File:An Fatal Error has occured Contact Sysop\n");
    std::vector<std::string> log = SplitLines(ReadFileBytes(run.ErrorLog()), "\r\n");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(std::regex_match(log[0], kDateLine)) << log[0];
    EXPECT_EQ(log[1], row.log_line);
    EXPECT_EQ(log[2], "Contact Technical Support");
    EXPECT_EQ(log[3], "Program: VPHDRAW");
    EXPECT_EQ(log[4], " ");
    EXPECT_EQ(log[5], run.Prog(kConfigFile)) << "the record names the file";
    EXPECT_TRUE(PathExists(run.Data("TICKET.0")));
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 800\r\n");
  }
}

TEST(VphdrawProgram, AMissingJackpotFileEndsTheDrawingAsFailed) {
  Installation run;
  run.Run();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.screen,
            "\nVarek's Wager Den  Lotto Drawing Utility  v1.10\n\nReading Config File: Done!\n"
            "An Fatal Error has occured Contact Sysop\n")
      << "the jackpot is checked before anything is drawn";
  std::vector<std::string> log = SplitLines(ReadFileBytes(run.ErrorLog()), "\r\n");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1], "Error Code:  53   File not found");
  EXPECT_EQ(log[3], "Program: VPHDRAW");
  EXPECT_EQ(log[5], run.Data(kJackpotFile)) << "the record names the file";
  EXPECT_FALSE(PathExists(run.Data(kJackpotFile))) << "no program creates GP.DAT";
  EXPECT_TRUE(Listing(run.Host("")).empty()) << "no news of a roll-over that did not happen";
}

// 150 tickets of random digits.  Whatever the secret numbers were, every
// ticket is scored against one and the same six, every winner is paid and
// announced, every ticket is deleted, and the jackpot is settled once.
TEST(VphdrawProgram, AFullDrawingScoresEveryTicketAgainstOneSetOfNumbers) {
  Installation run;
  WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
  std::mt19937 digits(1995);
  std::vector<std::array<int, 6>> tickets(150);
  for (int player = 0; player < 150; ++player) {
    std::vector<std::string> lines;
    for (int& number : tickets[player]) {
      number = static_cast<int>(digits() % 10);
      lines.push_back(NumberText(number));
    }
    WriteFileBytes(run.Data(TicketName(player)), TextLines(lines));
  }
  WriteFileBytes(run.Data("TICKET.150"), TextLines({"1", "2", "3", "4", "5", "6"}));

  run.Run();

  ASSERT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.screen.rfind(kHeader, 0), 0u);
  std::vector<std::string> shown = SplitLines(run.screen.substr(sizeof kHeader - 1), "\n");
  std::vector<int> least(150), most(150);  // matches each ticket can have had
  std::string news;
  const int prizes[] = {80, 200, 400, 800};  // shares 10, 25, 50, 100 of 800
  const char* const kNewsClassLines[] = {
      "`2  Winning Ticket had 3 out of 6 Numbers.", "`2  Winning Ticket had 4 out of 6 Numbers.",
      "`2  Winning Ticket had 5 out of 6 Numbers.", "`%Grand Prize Winner:`26 out of 6 Numbers."};
  std::set<std::string> mailboxes = {kNewsFile};
  bool grand_prize = false;
  std::size_t at = 0;
  for (int player = 0; player < 150; ++player) {
    SCOPED_TRACE("player " + std::to_string(player));
    ASSERT_LT(at + 1, shown.size());
    EXPECT_EQ(shown[at++], "Scanning Ticket:" + std::to_string(player));
    const std::string score = shown[at++];
    const std::string mailbox = run.Host(MailboxName(player));
    if (score == "Looser!") {
      least[player] = 0;
      most[player] = 2;
      EXPECT_FALSE(PathExists(mailbox));
      continue;
    }
    int matches = score == "Winner: Grand Prize" ? 6 : score.size() > 8 ? score[8] - '0' : -1;
    ASSERT_TRUE(matches >= 3 && matches <= 6) << score;
    least[player] = most[player] = matches;
    grand_prize = grand_prize || matches == 6;
    EXPECT_EQ(shown[at++], "Writing User Message!");
    EXPECT_EQ(shown[at++], "Writing to Todays Happenings");
    std::vector<std::string> mail = SplitLines(ReadFileBytes(mailbox), "\r\n");
    ASSERT_EQ(mail.size(), 8u);
    EXPECT_EQ(mail[1], "`b" + std::to_string(prizes[matches - 3]));
    news += TextLines({"`.  `0" + std::string(kNpcNameTable[player]) + " `2has won the Lottery!!",
                       kNewsClassLines[matches - 3], NewsRule()});
    mailboxes.insert(MailboxName(player));
  }
  ASSERT_EQ(at + 1, shown.size());
  EXPECT_EQ(shown[at], grand_prize ? "Resetting Grand Prize" : "No Winners:Grand Prize x 2");
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), grand_prize ? "500\r\n" : " 1600\r\n");
  if (!grand_prize) news += NoWinnerNews("1,600");
  EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), news);
  EXPECT_EQ(Listing(run.Host("")), mailboxes) << "a mailbox per winner and no working copy";
  EXPECT_EQ(Listing(run.Data("")), (std::set<std::string>{"DRAWINGS.LOG", "GP.DAT", "TICKET.150", "VPH.LCK", "VPHBULL.ANS",
                                                            "VPHBULL.ASC", "VPHDRAW.JNL"}));
  EXPECT_FALSE(PathExists(run.ErrorLog()));

  // Some six digits explain every score: search all million, position by
  // position, dropping a branch as soon as a ticket has too many matches.
  std::array<int, 6> drawn{};
  std::vector<int> counts(150, 0);
  std::function<bool(int)> search = [&](int position) {
    if (position == 6) {
      for (int t = 0; t < 150; ++t) {
        if (counts[t] < least[t]) return false;
      }
      return true;
    }
    for (int digit = 0; digit < 10; ++digit) {
      drawn[position] = digit;
      bool fits = true;
      for (int t = 0; t < 150; ++t) {
        counts[t] += tickets[t][position] == digit;
        fits = fits && counts[t] <= most[t] && counts[t] + (5 - position) >= least[t];
      }
      bool found = fits && search(position + 1);
      for (int t = 0; t < 150; ++t) counts[t] -= tickets[t][position] == digit;
      if (found) return true;
    }
    return false;
  };
  EXPECT_TRUE(search(0)) << "no six numbers give these scores";
}

// A file size limit reached while the news is appended fails that append,
// which is taken back, instead of killing the drawing half-way through it.
TEST(VphdrawProgram, AFileSizeLimitFailsAnAppendWithoutKillingTheDrawing) {
  Installation run;
  const std::string earlier(4000, 'x');
  WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
  WriteFileBytes(run.Host(kNewsFile), earlier);
  run.file_size_limit = 4096;
  run.Run();
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 1600\r\n");
  EXPECT_EQ(ReadFileBytes(run.Host(kNewsFile)), earlier);
  EXPECT_NE(ReadFileBytes(run.ErrorLog()).find("is not announced"), std::string::npos);
}

// Starts a drawing on GP.DAT holding `jackpot` and one ticket, TICKET.0.
void StartWithOneTicket(Installation& run, const std::string& jackpot) {
  WriteFileBytes(run.Data(kJackpotFile), jackpot);
  WriteFileBytes(run.Data("TICKET.0"), TextLines({"1", "2", "3", "4", "5", "6"}));
  run.Start();
}

// Ends a run begun by StartWithOneTicket and checks it refused before
// anything was drawn: exit status 1, the record's code line and detail line,
// GP.DAT still `jackpot`, the ticket kept, no mail or news.
void ExpectRefusedBeforeDrawing(Installation& run, const std::string& code_line,
                                const std::string& detail, const std::string& jackpot) {
  run.Finish();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.screen.find("Drawing Lotto Numbers"), std::string::npos) << run.screen;
  std::vector<std::string> log = SplitLines(ReadFileBytes(run.ErrorLog()), "\r\n");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1], code_line);
  EXPECT_EQ(log[5], detail);
  EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), jackpot);
  EXPECT_EQ(Listing(run.Data("")), (std::set<std::string>{"GP.DAT", "TICKET.0"}));
  EXPECT_TRUE(Listing(run.Host("")).empty());
}

// A jackpot limit that is not a whole number would read as 0 and reset every
// rolled-over jackpot: it is refused before anything is drawn.
TEST(VphdrawProgram, ALimitThatIsNotAWholeNumberIsRefusedBeforeAnythingIsDrawn) {
  struct Row {
    const char* limit;
    const char* code_line;
  } rows[] = {
      {"none", "Error Code:  13   Type mismatch"},
      {"5 000 000", "Error Code:  13   Type mismatch"},
      {"-5", "Error Code:  13   Type mismatch"},
      {"99999999999", "Error Code:  6   Overflow"},
  };
  std::vector<std::unique_ptr<Installation>> runs;
  for (const Row& row : rows) {
    Settings settings;
    settings.limit = row.limit;
    runs.push_back(std::make_unique<Installation>(settings));
    StartWithOneTicket(*runs.back(), " 800\r\n");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.limit);
    const std::string detail = std::string("VPH.CFG line 10, the jackpot limit (-1 for none), holds \"") +
                               row.limit + "\", not a whole number from 0 to 2147483647";
    ExpectRefusedBeforeDrawing(*runs[i], row.code_line, detail, " 800\r\n");
  }
}

// A jackpot that is not a whole number from 0 to 2147483647 is refused before
// anything is drawn: the record names the file and the text, exit status 1,
// and no ticket, jackpot, mail or news is touched.
TEST(VphdrawProgram, ADamagedJackpotIsRefusedBeforeAnythingIsDrawn) {
  struct Row {
    const char* bytes;
    const char* code_line;
  } rows[] = {
      {"abc\r\n", "Error Code:  13   Type mismatch"},
      {" 1,000\r\n", "Error Code:  13   Type mismatch"},
      {"-500\r\n", "Error Code:  13   Type mismatch"},
      {" 99999999999\r\n", "Error Code:  6   Overflow"},
  };
  std::vector<std::unique_ptr<Installation>> runs;
  for (const Row& row : rows) {
    runs.push_back(std::make_unique<Installation>());
    StartWithOneTicket(*runs.back(), row.bytes);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Row& row = rows[i];
    Installation& run = *runs[i];
    SCOPED_TRACE(row.bytes);
    const std::string text = std::string(row.bytes).substr(0, std::strlen(row.bytes) - 2);
    ExpectRefusedBeforeDrawing(run, row.code_line,
                               run.Data(kJackpotFile) + " holds \"" + text +
                                   "\", not a whole number from 0 to 2147483647",
                               row.bytes);
  }
}

// A lost screen does not end a drawing: standard output closed from the
// start, closed after the first lines (SIGPIPE, EPIPE), or a hang-up (SIGHUP)
// during the drawing's pause.  Each run completes: every ticket scored, the
// jackpot settled, exit status 0.
TEST(VphdrawProgram, ADrawingOutlivesItsScreen) {
  struct Row {
    const char* name;
    bool no_output;
    std::function<void(Installation&)> after_start;
  } rows[] = {
      {"standard output closed", true, [](Installation&) {}},
      {"the pipe closed after the first lines",
       false, [](Installation& run) {
         run.ReadUntil("Reading Config File:");
         run.CloseScreen();
       }},
      {"SIGHUP", false, [](Installation& run) {
         run.ReadUntil("Varek's Wager Den v1.10\n");
         run.Signal(SIGHUP);
       }},
  };
  std::vector<std::unique_ptr<Installation>> runs;
  for (const Row& row : rows) {
    runs.push_back(std::make_unique<Installation>());
    Installation& run = *runs.back();
    WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
    for (int player : {5, 50, 149}) {
      WriteFileBytes(run.Data(TicketName(player)), TextLines({"9", "9", "9", "9", "9", "9"}));
    }
    run.Start(row.no_output);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Installation& run = *runs[i];
    rows[i].after_start(run);
    run.Finish();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Listing(run.Data("")), (std::set<std::string>{"DRAWINGS.LOG", "GP.DAT", "VPH.LCK", "VPHBULL.ANS",
                                                              "VPHBULL.ASC", "VPHDRAW.JNL"}))
        << "every ticket scored";
    const std::string jackpot = ReadFileBytes(run.Data(kJackpotFile));
    EXPECT_TRUE(jackpot == " 1600\r\n" || jackpot == "500\r\n") << "settled: " << jackpot;
    EXPECT_FALSE(PathExists(run.ErrorLog()));
  }
}

// Ctrl-C (SIGINT) or SIGTERM during the pause before the draw: the drawing
// ends before its first ticket, touching no ticket and no jackpot, with a
// record and exit status 1; the next run draws normally.
TEST(VphdrawProgram, StopSignalsEndTheDrawingCleanlyBetweenTickets) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    Installation run;
    WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
    WriteFileBytes(run.Data(TicketName(7)), TextLines({"9", "9", "9", "9", "9", "9"}));
    run.Start();
    run.ReadUntil("Varek's Wager Den v1.10\n");
    run.Signal(signal_number);
    run.Finish();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(PathExists(run.Data(TicketName(7))));
    EXPECT_EQ(ReadFileBytes(run.Data(kJackpotFile)), " 800\r\n");
    EXPECT_NE(ReadFileBytes(run.ErrorLog()).find("before the ticket of player 0"), std::string::npos);
  }
}

// Two drawings started together on one data directory: the second refuses at
// once (while the first is still in its pause) and touches nothing; the first
// pays and settles once.
TEST(VphdrawProgram, ASecondCopyStartedMeanwhileRefuses) {
  Installation run;
  WriteFileBytes(run.Data(kJackpotFile), " 800\r\n");
  WriteFileBytes(run.Data(TicketName(7)), TextLines({"9", "9", "9", "9", "9", "9"}));
  run.Start();
  run.ReadUntil("Varek's Wager Den v1.10\n");
  Installation second_view;  // the same data, seen through a second program
  WriteFileBytes(second_view.Prog(kConfigFile), ReadFileBytes(run.Prog(kConfigFile)));
  second_view.Run();
  EXPECT_EQ(second_view.exit_status, 1);
  EXPECT_NE(second_view.screen.find("Another VPHDRAW is drawing on " + run.Data("")),
            std::string::npos) << second_view.screen;
  EXPECT_TRUE(PathExists(run.Data(TicketName(7)))) << "the first has not drawn yet";
  run.Finish();
  EXPECT_EQ(run.exit_status, 0);
  const std::string jackpot = ReadFileBytes(run.Data(kJackpotFile));
  EXPECT_TRUE(jackpot == " 1600\r\n" || jackpot == "500\r\n") << "settled once: " << jackpot;
  EXPECT_FALSE(PathExists(run.Data(TicketName(7))));
}

}  // namespace
