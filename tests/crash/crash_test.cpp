// Power cuts in a sale, in VPHNPC and in a drawing with winners.  Each run is
// recorded with strace (power_cut.h); for every state a power cut could leave
// in host/ and data/, a fresh installation is given those files and what
// comes next runs on it: the player's next visit (after a sale), VPHDRAW, the
// stand-in's mail pass and VPHCHECK.  The books are then read from the files
// alone, by this test's own reading of their formats: the bank lines of the
// mailboxes, the news, GP.DAT, the tickets, DOUBTS.VPH and the stand-in's
// ledger.  They must be the books of a run without a cut: each ticket that
// took part charged once, each prize deposited and announced once, the
// jackpot what its sales and drawings make it; or else a doubt recorded that
// names what is uncertain, and listed by VPHCHECK.  A state that fails is
// printed with its cut point and the changes it kept and lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "books/env.h"
#include "power_cut.h"
#include "seam_record.h"
#include "temp_dir.h"
#include "vph_run.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kPrice = 100;
constexpr long long kReset = 1000;
constexpr long long kLimit = 5000000;
const char* const kShares[] = {"01", "05", "15", "5"};  // classes 3 to 6
const char kDigits[] = "123456";                        // drawn by every VPHDRAW here
constexpr int kStateAge = 3600;                         // the machine stays off an hour

const char* const kPrograms[][2] = {{"VPH", VPH_PATH},
                                    {"VPHDRAW", VPHDRAW_PATH},
                                    {"VPHNPC", VPHNPC_PATH},
                                    {"VPHCHECK", VPHCHECK_PATH},
                                    {"hostgame", HOSTGAME_PATH}};

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A whole number of text, or nothing.
bool Whole(const std::string& text, long long& value) {
  const std::string t = Trimmed(text);
  if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(t);
  return true;
}

std::string Text(const std::set<int>& numbers) {
  std::string s = "{";
  for (int n : numbers) s += (s.size() > 1 ? " " : "") + std::to_string(n);
  return s + "}";
}
std::string Text(const std::multiset<long long>& numbers) {
  std::string s = "{";
  for (long long n : numbers) s += (s.size() > 1 ? " " : "") + std::to_string(n);
  return s + "}";
}
template <class T>
std::string Text(const T& items) {
  std::string s = "[";
  for (const auto& item : items) {
    std::ostringstream one;
    one << item;
    s += (s.size() > 1 ? ", " : "") + one.str();
  }
  return s + "]";
}

// An installation: prog/ with the programs and VPH.CFG, host/ and data/.
class Installation {
 public:
  // The programs copied from the build, or linked from `programs`'s prog/.
  explicit Installation(const Installation* programs = nullptr)
      : root_(fs::weakly_canonical(dir_.path()).string() + "/") {
    Make(root_, programs);
  }
  static void Make(const std::string& root, const Installation* programs) {
    for (const char* d : {"prog", "host", "data"}) fs::create_directories(root + d);
    for (const auto& program : kPrograms) {
      const std::string to = root + "prog/" + program[0];
      if (programs == nullptr) {
        fs::copy_file(program[1], to);
        chmod(to.c_str(), 0755);
      } else {
        fs::create_hard_link(programs->Prog(program[0]), to);
      }
    }
    WriteFileBytes(root + "prog/VPH.CFG",
                   TextLinesOf({root + "host/", root + "data/", "reserved", std::to_string(kPrice),
                                kShares[0], kShares[1], kShares[2], kShares[3],
                                std::to_string(kReset), std::to_string(kLimit), "*"}));
  }
  const std::string& root() const { return root_; }
  std::string Prog(const std::string& name) const { return root_ + "prog/" + name; }
  std::string Host(const std::string& name) const { return root_ + "host/" + name; }
  std::string Data(const std::string& name) const { return root_ + "data/" + name; }
  std::string File(const std::string& name) const {
    return PathExists(root_ + name) ? ReadFileBytes(root_ + name) : "";
  }

  // Player 5 on node 1, as the host game hands the visit over.
  void WriteDrop() const {
    const DropLines drop = SampleDrop("5", "Seth Able");
    WriteFileBytes(Host("INFO.1"), TextLinesOf(std::vector<std::string>(drop.begin(), drop.end())));
  }
  void WriteLedger(const std::vector<int>& players) const {
    std::vector<std::string> lines;
    for (int p : players)
      lines.push_back(std::to_string(p) + " 30 0 1000 Player Number" + std::to_string(p));
    WriteFileBytes(Host("STANDIN.DAT"), TextLinesOf(lines));
  }

  Visit Run(const std::vector<std::string>& argv, const std::vector<ScriptStep>& script = {},
            const std::string& cwd = "") const {
    return RunProgram(cwd.empty() ? root_ : cwd, argv, script, 60000);
  }
  std::vector<std::string> Draw() const {
    return {"/usr/bin/env", "LD_PRELOAD=" FIXED_RANDOM_PATH,
            std::string("VPH_TEST_DIGITS=") + kDigits, Prog("VPHDRAW")};
  }
  Visit Leave() const {
    WriteDrop();
    return Run({Prog("VPH"), "1"}, {{"What do you wish to do? ", "l"}});
  }
  // Ready for player 5's purchase: a jackpot of 1,000, the player known to
  // the host game, PLAYER.VPH made by a visit beforehand.
  void ReadyForASale() const {
    WriteFileBytes(Data("GP.DAT"), " 1000\r\n");
    WriteLedger({5});
    ASSERT_EQ(Leave().status, 0);
  }

 private:
  TempDir dir_;
  std::string root_;
};

const std::vector<ScriptStep> kGodsPurchase = {
    {"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}, {"Press a key to Continue", " "}};

// A ticket under any of its names: the one kind of file shared by links.
// Every other file is written in place, and the programs write no file that
// has a second name.
bool SharedByLink(const std::string& name) {
  static const std::regex ticket(R"(data/(TICKET\.\d+|\.TICKET\.\d+\..*|\.DRAWING\.\d+))",
                                 std::regex::icase);
  return std::regex_match(name, ticket);
}

// A run's recording, and the recorded files that replays share by hard
// links: those no program rewrites in place (tickets are written once under a
// hidden name, then only linked, renamed and deleted), so that in a crash
// state each keeps its identity (device and inode) as a power cut keeps it.
struct Recorded {
  PowerCutRecording recording;
  std::map<int, std::string> shared;  // the recording's inode -> a link to it

  // The names of `state` to link rather than copy.
  std::map<std::string, std::string> Links(const CrashState& state) const {
    std::map<std::string, std::string> links;
    for (const auto& [name, inode] : state.inodes) {
      const auto it = shared.find(inode);
      if (it != shared.end() && SharedByLink(name) &&
          ReadFileBytes(it->second) == state.files.at(name)) {
        links[name] = it->second;
      }
    }
    return links;
  }
};

// Runs `argv` under strace and returns its file changes; the recording is
// checked against the files the run really left.
Recorded Record(const Installation& inst, std::vector<std::string> argv,
                const std::vector<ScriptStep>& script, const std::string& cwd = "") {
  const DirFiles before = ReadDirFiles(inst.root());
  fs::create_directories(inst.root() + "shared");
  auto share = [&](const std::string& name, const std::string& as) {
    std::string link =
        inst.root() + "shared/" + as + "." + name.substr(0, 4) + "." + name.substr(5);
    fs::create_hard_link(inst.root() + name, link);
    return link;
  };
  std::map<std::string, std::string> shared_before;
  for (const auto& entry : before) {
    if (SharedByLink(entry.first)) shared_before[entry.first] = share(entry.first, "before");
  }
  const std::string trace = inst.root() + "strace.txt";
  std::vector<std::string> command = PowerCutStrace(trace);
  command.insert(command.end(), argv.begin(), argv.end());
  const Visit run = inst.Run(command, script, cwd);
  EXPECT_EQ(run.status, 0) << run.output << run.error;
  Recorded r{
      PowerCutRecording(ReadFileBytes(trace), inst.root(), cwd.empty() ? inst.root() : cwd, before),
      {}};
  FileInodes inodes;
  const DirFiles replayed =
      r.recording.Apply(std::vector<bool>(r.recording.changes().size(), true), &inodes);
  const DirFiles after = ReadDirFiles(inst.root());
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(replayed.count(name) != 0 && replayed.at(name) == bytes)
        << "the recording misses changes of " << name;
  }
  for (const auto& entry : replayed)
    EXPECT_EQ(after.count(entry.first), 1u) << "the recording has " << entry.first;
  for (const auto& [name, link] : shared_before)
    r.shared[r.recording.InodesBefore().at(name)] = link;
  for (const auto& [name, inode] : inodes) {
    if (r.shared.count(inode) == 0 && after.count(name) != 0 && SharedByLink(name))
      r.shared[inode] = share(name, "after");
  }
  // The shared files' stamps are as old as every other file of a state.
  timespec then[2];
  clock_gettime(CLOCK_REALTIME, &then[0]);
  then[0].tv_sec -= kStateAge;
  then[1] = then[0];
  for (const auto& entry : r.shared) utimensat(AT_FDCWD, entry.second.c_str(), then, 0);
  // Nothing replayed may reach the recorded files by their old names.
  for (const char* dir : {"host", "data"})
    fs::rename(inst.root() + dir, inst.root() + dir + ".recorded");
  if (std::getenv("VPH_CRASH_CHANGES") != nullptr) {
    for (std::size_t i = 0; i < r.recording.changes().size(); ++i) {
      std::cout << "change " << i << ": " << r.recording.changes()[i].Describe() << "\n";
    }
  }
  return r;
}

// ---- The books, read from the files -------------------------------------

using Ticket = std::vector<int>;

// Six entries a drawing reads; a letter is 0.  Empty when not a ticket.
Ticket ReadTicketText(const std::string& bytes) {
  const std::vector<std::string> lines = Lines(bytes);
  if (lines.size() < 6) return {};
  Ticket t;
  for (int i = 0; i < 6; ++i) {
    const std::string v = Trimmed(lines[static_cast<std::size_t>(i)]);
    if (v.empty()) return {};
    t.push_back(v.size() == 1 && isdigit(static_cast<unsigned char>(v[0])) ? v[0] - '0' : 0);
  }
  return t;
}

int Matches(const Ticket& t) {
  int k = 0;
  for (int i = 0; i < 6; ++i) k += t[static_cast<std::size_t>(i)] == kDigits[i] - '0' ? 1 : 0;
  return k;
}

long long Prize(int matches, long long jackpot) {
  const double share = std::stod(std::string("0.") + kShares[matches - 3]);
  return std::llround(static_cast<double>(static_cast<float>(share)) *
                      static_cast<double>(jackpot));
}

// The names PLAYER.VPH gives the players (22-byte records, the name first).
std::map<int, std::string> PlayerNames(const std::string& bytes) {
  std::map<int, std::string> names;
  for (std::size_t r = 0; (r + 1) * 22 <= bytes.size(); ++r)
    names[static_cast<int>(r)] = Trimmed(bytes.substr(r * 22, 20));
  return names;
}

struct Books {
  std::map<int, std::multiset<long long>> money;  // bank lines: -price, +prize
  std::set<int> scanned;                          // the tickets the last drawing scored
  std::multiset<std::string> wins;                // winners in the news
  std::vector<long long> jackpot_news;            // "Next Drawing is For ..." in order
  long long jackpot = -1;                         // GP.DAT
};

// One step of a history without a power cut.
struct Step {
  int buyer = -1;                 // a sale to this player, or a drawing:
  std::map<int, Ticket> tickets;  // the tickets it scores
  std::set<int> bad;              // and passes over
  bool settles = true;
  bool last = false;  // the drawing the replay ran (its screen is read)
};

Step Sale(int buyer) {
  Step s;
  s.buyer = buyer;
  return s;
}
Step Drawing(const std::map<int, Ticket>& tickets, bool settles, bool last) {
  Step s;
  s.tickets = tickets;
  s.settles = settles;
  s.last = last;
  return s;
}

Books Expect(long long jackpot, const std::vector<Step>& steps,
             const std::map<int, std::string>& names) {
  Books b;
  for (const Step& s : steps) {
    if (s.buyer >= 0) {
      b.money[s.buyer].insert(-kPrice);
      jackpot += kPrice;
      continue;
    }
    bool grand = false;
    for (const auto& [p, t] : s.tickets) {
      if (s.last) b.scanned.insert(p);
      const int k = Matches(t);
      if (k < 3) continue;
      b.money[p].insert(Prize(k, jackpot));
      b.wins.insert(names.count(p) != 0 ? names.at(p) : "?");
      grand = grand || k == 6;
    }
    if (s.last) b.scanned.insert(s.bad.begin(), s.bad.end());
    if (!s.settles) continue;
    jackpot = grand || 2 * jackpot >= kLimit ? kReset : 2 * jackpot;
    if (!grand) b.jackpot_news.push_back(jackpot);
  }
  b.jackpot = jackpot;
  return b;
}

struct Hypothesis {
  std::string name;
  std::vector<Step> steps;
};

// What the replay left: money from the mailboxes before the mail pass, the
// rest at the end.
Books Observe(const DirFiles& mail_time, const DirFiles& end, const std::string& draw_output) {
  Books b;
  const std::regex mailbox(R"(host/mail(\d+)\.DAT)", std::regex::icase);
  for (const auto& [name, bytes] : mail_time) {
    std::smatch m;
    if (!std::regex_match(name, m, mailbox)) continue;
    for (const std::string& line : Lines(bytes)) {
      long long amount = 0;
      if (line.rfind("`b-", 0) == 0 && Whole(line.substr(3), amount))
        b.money[std::stoi(m[1])].insert(-amount);
      if (line.rfind("`b", 0) == 0 && line.rfind("`b-", 0) != 0 && Whole(line.substr(2), amount)) {
        b.money[std::stoi(m[1])].insert(amount);
      }
    }
  }
  const std::regex scanning(R"(Scanning Ticket:(\d+))");
  for (auto it = std::sregex_iterator(draw_output.begin(), draw_output.end(), scanning);
       it != std::sregex_iterator(); ++it) {
    b.scanned.insert(std::stoi((*it)[1]));
  }
  const std::regex won(R"(^`\.  `0(.*) `2has won the Lottery!!$)");
  const std::regex next(R"(Next Drawing is For `0([0-9,]*)`2 gold pieces\.)");
  const auto news = end.find("host/LOGNOW.TXT");
  for (const std::string& line : Lines(news == end.end() ? "" : news->second)) {
    std::smatch m;
    if (std::regex_match(line, m, won)) b.wins.insert(Trimmed(m[1]));
    if (std::regex_search(line, m, next)) {
      std::string digits = m[1];
      digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
      b.jackpot_news.push_back(digits.empty() ? 0 : std::stoll(digits));
    }
  }
  const auto gp = end.find("data/GP.DAT");
  if (gp != end.end() && !Lines(gp->second).empty()) Whole(Lines(gp->second)[0], b.jackpot);
  return b;
}

struct Doubts {
  std::vector<std::string> texts;  // outstanding
  bool Name(const std::string& pattern) const {
    const std::regex r(pattern);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return std::regex_search(t, r); });
  }
};

// DOUBTS.VPH: "DOUBT n date time text" and "CLEARED n date time" lines.
Doubts ReadDoubts(const DirFiles& end) {
  std::map<std::string, std::string> open;
  const auto file = end.find("data/DOUBTS.VPH");
  for (const std::string& line : Lines(file == end.end() ? "" : file->second)) {
    if (line.empty() || line[0] == ' ') break;
    std::istringstream in(line);
    std::string word, n, date, time, text;
    in >> word >> n >> date >> time;
    std::getline(in, text);
    if (word == "DOUBT") open[n] = Trimmed(text);
    if (word == "CLEARED") open.erase(n);
  }
  Doubts d;
  for (const auto& entry : open) d.texts.push_back(entry.second);
  return d;
}

// Whether every item of `part` is in `whole` (as often).
template <class T>
bool Within(const T& part, const T& whole) {
  std::multiset<typename T::value_type> rest(whole.begin(), whole.end());
  for (const auto& item : part) {
    const auto it = rest.find(item);
    if (it == rest.end()) return false;
    rest.erase(it);
  }
  return true;
}

// The differences of the books from a history's; `unexcused` counts those no
// doubt explains.  A doubt is decided one way, nothing sent twice: it can
// explain a bank line or a news entry missing, never one too many.
std::vector<std::string> Differences(const Books& seen, const Books& want, const Doubts& doubts,
                                     int& unexcused) {
  std::vector<std::string> out;
  unexcused = 0;
  auto note = [&](bool excused, const std::string& what) {
    out.push_back(what + (excused ? " (a doubt says so)" : ""));
    if (!excused) ++unexcused;
  };
  std::set<int> players;
  for (const auto& e : seen.money) players.insert(e.first);
  for (const auto& e : want.money) players.insert(e.first);
  for (int p : players) {
    const auto s = seen.money.count(p) != 0 ? seen.money.at(p) : std::multiset<long long>{};
    const auto w = want.money.count(p) != 0 ? want.money.at(p) : std::multiset<long long>{};
    if (s == w) continue;
    const std::string n = std::to_string(p);
    note(Within(s, w) &&
             doubts.Name("[Pp]layer:? " + n + "\\b|TICKET\\." + n + "\\b|mail" + n + "\\.DAT"),
         "player " + n + " has bank lines " + Text(s) + ", the books say " + Text(w));
  }
  if (seen.scanned != want.scanned) {
    note(false, "the drawing scored the tickets " + Text(seen.scanned) + ", the books say " +
                    Text(want.scanned));
  }
  const bool news_doubt = doubts.Name("News|news|LOGNOW");
  const bool jackpot_doubt = doubts.Name("GP\\.DAT");
  if (seen.wins != want.wins)
    note(news_doubt && Within(seen.wins, want.wins),
         "the news names the winners " + Text(seen.wins) + ", the books say " + Text(want.wins));
  if (seen.jackpot_news != want.jackpot_news) {
    note((news_doubt || jackpot_doubt) && Within(seen.jackpot_news, want.jackpot_news),
         "the news announces the jackpots " + Text(seen.jackpot_news) + ", the books say " +
             Text(want.jackpot_news));
  }
  if (seen.jackpot != want.jackpot) {
    note(jackpot_doubt, "GP.DAT holds " + std::to_string(seen.jackpot) + ", the books say " +
                            std::to_string(want.jackpot));
  }
  return out;
}

// ---- One crash state ----------------------------------------------------

struct Replay {
  DirFiles mail_time;        // the files before the mail pass
  DirFiles end;              // and after everything
  std::string draw_output;   // the last VPHDRAW's screen
  std::string check_output;  // VPHCHECK's lines
  std::string error_log;
  std::vector<std::string> problems;
};

enum class Verdict { kRight, kDoubt, kWrong };

struct Outcome {
  Verdict verdict = Verdict::kRight;
  std::vector<std::string> lines;
};

// Runs VPHDRAW, the mail pass and VPHCHECK on `inst` (after `before`).
Replay ReplayAfterCut(const Installation& inst, const std::function<void(Replay&)>& before) {
  Replay r;
  if (before) before(r);
  const Visit draw = inst.Run(inst.Draw());
  r.draw_output = draw.output;
  if (draw.status != 0 && draw.status != 2) {
    r.problems.push_back("VPHDRAW ended with status " + std::to_string(draw.status) + ": " +
                         draw.error);
  }
  r.mail_time = ReadDirFiles(inst.root());
  const Visit mail = inst.Run({inst.Prog("hostgame"), inst.Prog(""), "mail"});
  if (mail.status != 0)
    r.problems.push_back("the mail pass ended with status " + std::to_string(mail.status) + ": " +
                         mail.error);
  const Visit check = inst.Run({inst.Prog("VPHCHECK"), inst.Prog("")});
  r.check_output = check.output;
  r.end = ReadDirFiles(inst.root());
  r.error_log = inst.File("error.log");
  return r;
}

// The checks every state meets besides the books: the mail pass carried out
// every bank line, nothing is left half done, VPHCHECK lists every doubt and
// nothing it cannot explain.
void CheckLeftovers(const Replay& r, const Doubts& doubts, std::vector<std::string>& problems) {
  std::map<int, long long> start, now;
  const std::regex ledger_line(R"((\d+) \d+ -?\d+ (-?\d+) .*)");
  for (const auto& [files, into] :
       {std::pair<const DirFiles*, std::map<int, long long>*>{&r.mail_time, &start},
        {&r.end, &now}}) {
    const auto file = files->find("host/STANDIN.DAT");
    for (const std::string& line : Lines(file == files->end() ? "" : file->second)) {
      std::smatch m;
      if (std::regex_match(line, m, ledger_line)) (*into)[std::stoi(m[1])] = std::stoll(m[2]);
    }
  }
  const Books at_mail = Observe(r.mail_time, r.mail_time, "");
  for (const auto& [p, bank] : start) {
    long long moved = 0;
    if (at_mail.money.count(p) != 0) {
      for (long long amount : at_mail.money.at(p)) moved += amount;
    }
    if (now[p] != bank + moved) {
      problems.push_back("the mail pass moved " + std::to_string(now[p] - bank) +
                         " gold for player " + std::to_string(p) + ", its bank lines " +
                         std::to_string(moved));
    }
  }
  const std::vector<std::string> listed = Lines(r.check_output);
  auto listed_by_check = [&](const std::string& part) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  std::vector<std::string> left;
  for (const auto& entry : r.end) {
    const std::string name = entry.first.substr(5);
    const bool data = entry.first.rfind("data/", 0) == 0;
    const bool stray =
        name[0] == '.' ||
        (data && (name.rfind("TICKET.", 0) == 0 || name.rfind("SALE.", 0) == 0)) ||
        (!data && std::regex_match(
                      name, std::regex(R"(mail\d+\.\d+|LOGNOW\.(MES|\d+))", std::regex::icase)));
    if (!stray) continue;
    left.push_back(name);
    if (!listed_by_check(name))
      problems.push_back(entry.first + " is left after the drawing, and VPHCHECK does not list it");
  }
  for (const std::string& text : doubts.texts) {
    if (!listed_by_check(text.substr(0, 40)))
      problems.push_back("VPHCHECK does not list the doubt: " + text);
  }
  for (const std::string& line : listed) {
    const bool doubt = std::any_of(
        doubts.texts.begin(), doubts.texts.end(),
        [&](const std::string& t) { return line.find(t.substr(0, 40)) != std::string::npos; });
    const bool leftover = std::any_of(left.begin(), left.end(), [&](const std::string& n) {
      return line.find(n) != std::string::npos;
    });
    if (!doubt && !leftover) problems.push_back("VPHCHECK reports: " + line);
  }
}

Outcome Judge(const Replay& r, const std::vector<Hypothesis>& histories, long long jackpot) {
  Outcome o;
  const Doubts doubts = ReadDoubts(r.end);
  const auto players = r.end.find("data/PLAYER.VPH");
  const std::map<int, std::string> names =
      PlayerNames(players == r.end.end() ? "" : players->second);
  const Books seen = Observe(r.mail_time, r.end, r.draw_output);
  std::vector<std::string> best;
  std::string best_name;
  int best_unexcused = 1 << 30;
  for (const Hypothesis& h : histories) {
    int unexcused = 0;
    std::vector<std::string> diff =
        Differences(seen, Expect(jackpot, h.steps, names), doubts, unexcused);
    if (unexcused < best_unexcused || (unexcused == best_unexcused && diff.size() < best.size())) {
      best = diff;
      best_name = h.name;
      best_unexcused = unexcused;
    }
  }
  std::vector<std::string> problems = r.problems;
  CheckLeftovers(r, doubts, problems);
  o.verdict = best_unexcused > 0 || !problems.empty() ? Verdict::kWrong
              : best.empty()                          ? Verdict::kRight
                                                      : Verdict::kDoubt;
  if (o.verdict == Verdict::kRight) return o;
  o.lines.push_back("nearest history: " + best_name);
  for (const std::string& d : best) o.lines.push_back(d);
  for (const std::string& p : problems) o.lines.push_back(p);
  for (const std::string& t : doubts.texts) o.lines.push_back("doubt: " + t);
  std::vector<std::string> log;
  for (const std::string& line : Lines(r.error_log)) {
    if (!Trimmed(line).empty()) log.push_back(line);
  }
  for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i)
    o.lines.push_back("error.log: " + log[i]);
  return o;
}

// The files of a state moved from the recorded installation to another: the
// journals name their files by full path, so each name of the one is put for
// the other (of the same length, so that no offset moves).
DirFiles Relocated(DirFiles files, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  for (auto& entry : files) {
    std::string& bytes = entry.second;
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
      bytes.replace(at, from.size(), to);
    }
  }
  return files;
}

// Replays every state, a few at a time (each mostly waits out the programs'
// pauses), prints the wrong ones and the figures; returns the wrong count.
int ReplayAll(const std::string& scenario, const Installation& fixture, const Recorded& recorded,
              const std::vector<CrashState>& states,
              const std::function<Outcome(const Installation&, const CrashState&)>& replay) {
  std::vector<Outcome> outcomes(states.size());
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < states.size(); i = next++) {
        Installation inst(&fixture);
        WriteDirFiles(inst.root(), Relocated(states[i].files, fixture.root(), inst.root()),
                      kStateAge, recorded.Links(states[i]));
        outcomes[i] = replay(inst, states[i]);
        // VPH_CRASH_KEEP=1 keeps each state that is not right, as the cut
        // left it, in an installation of its own for replaying by hand.
        if (std::getenv("VPH_CRASH_KEEP") != nullptr && outcomes[i].verdict != Verdict::kRight) {
          std::string kept = (fs::temp_directory_path() / "vph-test-XXXXXX").string();
          if (mkdtemp(kept.data()) != nullptr) {
            kept = fs::weakly_canonical(kept).string() + "/";
            Installation::Make(kept, &fixture);
            WriteDirFiles(kept, Relocated(states[i].files, fixture.root(), kept), kStateAge,
                          recorded.Links(states[i]));
            outcomes[i].lines.push_back("kept as it was cut in " + kept);
          }
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  int wrong = 0, doubtful = 0;
  std::ostringstream report;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Outcome& o = outcomes[i];
    if (o.verdict == Verdict::kRight) continue;
    (o.verdict == Verdict::kWrong ? wrong : doubtful)++;
    report << scenario << (o.verdict == Verdict::kWrong ? " WRONG" : " in doubt") << ", state "
           << i + 1 << " of " << states.size() << ": " << states[i].what << "\n";
    for (const std::string& line : o.lines) report << "    " << line << "\n";
  }
  std::cout << report.str() << scenario << ": " << states.size() << " crash states, "
            << states.size() - static_cast<std::size_t>(wrong + doubtful) << " right, " << doubtful
            << " right with a doubt recorded, " << wrong << " wrong\n";
  return wrong;
}

bool CanRecord() {
#ifdef VPH_SANITIZED
  return false;
#else
  return access("/usr/bin/strace", X_OK) == 0;
#endif
}

#define SKIP_UNLESS_RECORDABLE()                                                                  \
  if (!CanRecord()) {                                                                             \
    GTEST_SKIP() << "needs strace, and not the sanitizers: their programs run several times "     \
                    "slower over hundreds of replays, and the crash states do not depend on the " \
                    "build (the plain and strict builds replay them)";                            \
  }

// A Gods purchase by player 5 (jackpot 1,000, no mailbox yet), cut anywhere;
// then the player's next visit, the drawing, the mail pass and VPHCHECK.
TEST(PowerCut, ASaleThenTheNextVisitAndTheDrawing) {
  SKIP_UNLESS_RECORDABLE();
  Installation fixture;
  fixture.ReadyForASale();
  const Recorded recorded = Record(fixture, {fixture.Prog("VPH"), "1"}, kGodsPurchase);
  const Ticket bought = ReadTicketText(fixture.File("data.recorded/TICKET.5"));
  ASSERT_EQ(bought.size(), 6u);
  const std::vector<Hypothesis> histories = {
      {"no sale, then the drawing", {Drawing({}, true, true)}},
      {"the sale, then the drawing", {Sale(5), Drawing({{5, bought}}, true, true)}},
  };
  const std::vector<CrashState> states = recorded.recording.States();
  const int wrong = ReplayAll("sale", fixture, recorded, states,
                              [&](const Installation& inst, const CrashState&) {
                                const Replay r = ReplayAfterCut(inst, [&](Replay& replay) {
                                  const Visit visit = inst.Leave();
                                  if (visit.status != 0)
                                    replay.problems.push_back("the next visit ended with status " +
                                                              std::to_string(visit.status));
                                });
                                return Judge(r, histories, 1000);
                              });
  EXPECT_EQ(wrong, 0);
}

// VPHNPC filling every free number beside player 5's ticket, cut anywhere;
// then the drawing, the mail pass and VPHCHECK.  VPHNPC does the same for
// each of its 149 tickets: the cuts until its fifth ticket has its name, and
// from its last but one on, are replayed.
TEST(PowerCut, VphNpcThenTheDrawing) {
  SKIP_UNLESS_RECORDABLE();
  Installation fixture;
  WriteFileBytes(fixture.Data("GP.DAT"), " 1000\r\n");
  fixture.WriteLedger({5});
  ASSERT_EQ(fixture.Leave().status, 0);
  const std::string players_ticket = TextLinesOf({"1", "2", "3", "4", "9", "9"});
  WriteFileBytes(fixture.Data("TICKET.5"), players_ticket);
  const Recorded recorded = Record(fixture, {fixture.Prog("VPHNPC")}, {}, fixture.Data(""));
  const PowerCutRecording& recording = recorded.recording;
  // The changes that give VPHNPC's tickets their names.
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < recording.changes().size(); ++i) {
    const FileChange& c = recording.changes()[i];
    if ((c.kind == FileChange::kLink || c.kind == FileChange::kRename ||
         c.kind == FileChange::kCreate) &&
        std::regex_match(c.kind == FileChange::kCreate ? c.path : c.to,
                         std::regex(R"(data/ticket\.\d+)", std::regex::icase))) {
      made.push_back(i);
    }
  }
  ASSERT_GE(made.size(), 6u);
  std::vector<CrashState> states;
  for (const CrashState& s : recording.States()) {
    if (s.cut <= made[4] + 1 || s.cut >= made[made.size() - 2] + 1) states.push_back(s);
  }
  const int wrong = ReplayAll(
      "VPHNPC", fixture, recorded, states, [&](const Installation& inst, const CrashState& state) {
        Step drawing = Drawing({}, true, true);
        std::vector<std::string> damaged;
        for (const auto& [name, bytes] : state.files) {
          std::smatch m;
          if (!std::regex_match(name, m, std::regex(R"(data/ticket\.(\d+))", std::regex::icase)))
            continue;
          const int p = std::stoi(m[1]);
          const Ticket t = ReadTicketText(bytes);
          if (p == 5 && bytes != players_ticket)
            damaged.push_back("player 5's ticket was changed to " + Text(Lines(bytes)));
          if (p != 5 && !std::regex_match(bytes, std::regex("( [0-9]\r\n){6}"))) {
            damaged.push_back("VPHNPC left " + name + " holding " + Text(Lines(bytes)));
          }
          if (t.empty()) {
            drawing.bad.insert(p);
          } else {
            drawing.tickets[p] = t;
          }
        }
        Replay r = ReplayAfterCut(inst, nullptr);
        r.problems.insert(r.problems.end(), damaged.begin(), damaged.end());
        return Judge(r, {{"the tickets there, then the drawing", {drawing}}}, 1000);
      });
  EXPECT_EQ(wrong, 0);
}

// A drawing of 1 2 3 4 5 6 over three tickets (two winners, one of them
// without a mailbox yet, and a loser; no news file yet), cut anywhere; then
// the next drawing, the mail pass and VPHCHECK.  The cut drawing may have
// scored any first of the tickets (the rest are the next drawing's) and,
// once all are scored, settled the jackpot.
TEST(PowerCut, ADrawingWithWinnersThenTheNextDrawing) {
  SKIP_UNLESS_RECORDABLE();
  Installation fixture;
  WriteFileBytes(fixture.Data("GP.DAT"), " 2000\r\n");
  fixture.WriteLedger({3, 5, 7, 12});
  ASSERT_EQ(fixture.Leave().status, 0);
  const std::map<int, Ticket> tickets = {
      {3, {1, 2, 3, 9, 9, 9}}, {7, {1, 2, 3, 4, 9, 9}}, {12, {9, 8, 7, 6, 5, 4}}};
  for (const auto& [p, t] : tickets) {
    std::vector<std::string> lines;
    for (int d : t) lines.push_back(" " + std::to_string(d));
    WriteFileBytes(fixture.Data("TICKET." + std::to_string(p)), TextLinesOf(lines));
  }
  WriteFileBytes(fixture.Host("mail3.DAT"),
                 TextLinesOf({"", "`%An older message", "for player 3"}));
  const Recorded recorded = Record(fixture, fixture.Draw(), {});
  std::vector<Hypothesis> histories;
  for (std::size_t k = 0; k <= tickets.size(); ++k) {
    Step first = Drawing({}, false, false), next = Drawing({}, true, true);
    std::size_t i = 0;
    for (const auto& entry : tickets) (i++ < k ? first : next).tickets.insert(entry);
    histories.push_back(
        {"the cut drawing scored " + std::to_string(k) + " tickets, the next drawing the rest",
         {first, next}});
  }
  histories.push_back({"the cut drawing scored all and settled, the next drawing none",
                       {Drawing(tickets, true, false), Drawing({}, true, true)}});
  const int wrong = ReplayAll("drawing", fixture, recorded, recorded.recording.States(),
                              [&](const Installation& inst, const CrashState&) {
                                return Judge(ReplayAfterCut(inst, nullptr), histories, 2000);
                              });
  EXPECT_EQ(wrong, 0);
}

// Each change of `recorded` (strace of a real program) that is not
// `outside` (the program's own work beside the step), matched by one the
// seam was asked about in `asked`, run on a copy at `root`.
void ExpectEveryChangePassedTheSeam(const Recorded& recorded, const std::vector<SeamChange>& asked,
                                    const std::string& root,
                                    const std::function<bool(const std::string&)>& outside) {
  // "data/NAME" as the recording names it; a hidden name without its
  // random letters.
  auto name = [](std::string path, const std::string& prefix) {
    if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    static const std::regex hidden(R"(^(.*/\.[^/]*)\.[A-Za-z0-9]{6}$)");
    return std::regex_replace(path, hidden, "$1.*");
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const SeamChange& change : asked) seen.insert({change.kind, name(change.path, root)});
  ASSERT_FALSE(seen.empty());
  for (const FileChange& change : recorded.recording.changes()) {
    const std::string path = name(change.path, "");
    const std::string other = name(change.to, "");
    if (outside(path)) continue;
    std::vector<std::string> kinds;
    switch (change.kind) {
      case FileChange::kCreate: kinds = {"open", "write"}; break;
      case FileChange::kWrite: kinds = {"write"}; break;
      case FileChange::kCut: kinds = {"truncate"}; break;
      // A new file's move under its name, which may be nothing's yet, is the
      // seam's link.
      case FileChange::kRename: kinds = {"rename", "link"}; break;
      case FileChange::kLink: kinds = {"link"}; break;
      case FileChange::kDelete: kinds = {"delete"}; break;
      default: kinds = {"sync"}; break;
    }
    bool passed = false;
    for (const std::string& kind : kinds) {
      passed = passed || seen.count({kind, path}) != 0 || (!other.empty() && seen.count({kind, other}) != 0);
    }
    EXPECT_TRUE(passed) << change.Describe() << " went around the seam";
  }
}

// The drawing the seam and Env tests hold to strace: players 3 (three right,
// a mailbox with a message in it) and 7 (the grand prize).
void ReadyForADrawingOfTwoWinners(Installation& real) {
  WriteFileBytes(real.Data("GP.DAT"), " 2000\r\n");
  real.WriteLedger({3, 7});
  ASSERT_EQ(real.Leave().status, 0);
  WriteFileBytes(real.Data("TICKET.3"), TextLinesOf({" 1", " 2", " 3", " 9", " 9", " 9"}));
  WriteFileBytes(real.Data("TICKET.7"), TextLinesOf({" 1", " 2", " 3", " 4", " 5", " 6"}));
  WriteFileBytes(real.Host("mail3.DAT"), TextLinesOf({"", "`%An older message"}));
}

// A drawing has no work of its own beside the books.
bool NothingBeside(const std::string&) { return false; }

// The visit's own work around the sale: the player's name, the drop file.
bool VisitsOwnWork(const std::string& path) { return path == "data/PLAYER.VPH" || path == "host/INFO.1"; }

// Every change a drawing and a sale make to the files passes the fault seam:
// each one strace sees the real VPHDRAW or VPH make is one the seam is asked
// about when the same step, on the same files, runs in this process.
TEST(FaultSeam, EveryChangeOfADrawingPassesTheSeam) {
  SKIP_UNLESS_RECORDABLE();
  Installation real;
  ReadyForADrawingOfTwoWinners(real);
  Installation seamed(&real);
  WriteDirFiles(seamed.root(), ReadDirFiles(real.root()), 0);

  const Recorded recorded = Record(real, real.Draw(), {});
  int status = -1;
  const std::vector<SeamChange> asked =
      UnderRecordingSeam(seamed.root(), [&] { return SeamDrawing(seamed.root()); }, status);
  ASSERT_EQ(status, 0);
  ExpectEveryChangePassedTheSeam(recorded, asked, seamed.root(), NothingBeside);
}

TEST(FaultSeam, EveryChangeOfASalePassesTheSeam) {
  SKIP_UNLESS_RECORDABLE();
  Installation real, seamed(&real);
  real.ReadyForASale();
  WriteDirFiles(seamed.root(), ReadDirFiles(real.root()), 0);
  const Recorded recorded = Record(real, {real.Prog("VPH"), "1"}, kGodsPurchase);
  int status = -1;
  const std::vector<SeamChange> asked =
      UnderRecordingSeam(seamed.root(), [&] { return SeamSale(seamed.root(), 5); }, status);
  ASSERT_EQ(status, 0);
  ExpectEveryChangePassedTheSeam(recorded, asked, seamed.root(), VisitsOwnWork);
}

// The same of the books' Env: every change strace sees the real VPH make in
// a sale is one the recording Env is handed when the same sale runs here.
TEST(FaultEnv, EveryChangeOfASalePassesTheEnv) {
  SKIP_UNLESS_RECORDABLE();
  Installation real, recorded_env(&real);
  real.ReadyForASale();
  WriteDirFiles(recorded_env.root(), ReadDirFiles(real.root()), 0);
  const Recorded recorded = Record(real, {real.Prog("VPH"), "1"}, kGodsPurchase);
  int status = -1;
  const std::vector<SeamChange> handed = UnderRecordingEnv(
      recorded_env.root(), [&](Env& env) { return SeamSale(recorded_env.root(), 5, &env); }, status);
  ASSERT_EQ(status, 0);
  ExpectEveryChangePassedTheSeam(recorded, handed, recorded_env.root(), VisitsOwnWork);
}

// ... and of a drawing.
TEST(FaultEnv, EveryChangeOfADrawingPassesTheEnv) {
  SKIP_UNLESS_RECORDABLE();
  Installation real;
  ReadyForADrawingOfTwoWinners(real);
  Installation recorded_env(&real);
  WriteDirFiles(recorded_env.root(), ReadDirFiles(real.root()), 0);
  const Recorded recorded = Record(real, real.Draw(), {});
  int status = -1;
  const std::vector<SeamChange> handed = UnderRecordingEnv(
      recorded_env.root(), [&](Env& env) { return SeamDrawing(recorded_env.root(), &env); }, status);
  ASSERT_EQ(status, 0);
  ExpectEveryChangePassedTheSeam(recorded, handed, recorded_env.root(), NothingBeside);
}

}  // namespace
