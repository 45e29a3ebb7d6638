// Entries planted in the shared data and host directories by someone else
// who may write there: a symbolic link to a file outside, a dangling one, one
// to a directory, and a hard link to a file outside.  The real VPH buying a
// ticket and the real VPHDRAW paying a winner meet each at every file they
// write; nothing is ever written, made or cut through the planted entry, and
// the program says which file it refused and why.  A file far larger than
// its form costs no program its size.  The links are planted by
// a second user (nobody) when the test runs as root, into directories that
// user may write, as on a BBS whose directories are shared by a group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "temp_dir.h"
#include "text.h"
#include "vph_run.h"

namespace {

constexpr uid_t kSecondUser = 65534;  // nobody

enum class Planted { kLinkToAFile, kDanglingLink, kLinkToADirectory, kHardLink };

const char* Describe(Planted kind) {
  switch (kind) {
    case Planted::kLinkToAFile: return "a symbolic link to a file outside";
    case Planted::kDanglingLink: return "a dangling symbolic link";
    case Planted::kLinkToADirectory: return "a symbolic link to a directory";
    case Planted::kHardLink: return "a hard link to a file outside";
  }
  return "";
}

// What stands outside the installation, where a planted entry leads.
struct Outside {
  TempDir dir;
  std::string victim() const { return dir / "victim"; }
  std::string nowhere() const { return dir / "nowhere"; }
  std::string directory() const { return dir / "directory"; }
  Outside() {
    chmod(dir.path().c_str(), 0755);
    WriteFileBytes(victim(), "kept\r\n");
    mkdir(directory().c_str(), 0755);
  }
  // Nothing was written, made or cut there.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFileBytes(victim()), "kept\r\n");
    EXPECT_FALSE(PathExists(nowhere()));
    EXPECT_TRUE(std::filesystem::is_empty(directory()));
  }
};

// Plants the entry at `at`: the symbolic links as the second user where the
// test can (root), the hard link as root (the kernel here refuses a hard
// link to another's file to anyone else).
void Plant(Planted kind, const Outside& outside, const std::string& at) {
  if (kind == Planted::kHardLink) {
    ASSERT_EQ(link(outside.victim().c_str(), at.c_str()), 0) << at;
    return;
  }
  const std::string target = kind == Planted::kLinkToAFile    ? outside.victim()
                             : kind == Planted::kDanglingLink ? outside.nowhere()
                                                              : outside.directory();
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && setuid(kSecondUser) != 0) _exit(2);
    _exit(symlink(target.c_str(), at.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting " << at;
}

// An installation whose data and host directories anybody may write in (so
// the second user can plant), player 5 on node 1, PLAYER.VPH made, the
// drawing beside the door.
class SharedInstall {
 public:
  // The programs are copied here, before any row's thread starts; the
  // first visit (PLAYER.VPH made) and the shared rights come with Open, in
  // the row's own thread.
  SharedInstall() { install_.AddProgram("VPHDRAW", VPHDRAW_PATH); }
  void Open() {
    install_.WriteDrop("1", SampleDrop("5"));
    RunVph(install_, {"1"}, {{"What do you wish to do? ", "l"}});
    chmod(install_.root().c_str(), 0755);
    for (const std::string& dir : {install_.Data(""), install_.Host("")}) chmod(dir.c_str(), 0777);
  }
  const VphInstall& install() const { return install_; }

  // A purchase by the Gods; `last` is the text before the key that ends it
  // (Varek's refusal, where a ticket's name is taken).
  // `wrap` goes before the program (a measure of it).
  Visit Buy(const std::string& last, std::vector<std::string> wrap = {}) const {
    wrap.insert(wrap.end(), {install_.Prog("VPH"), "1"});
    return RunProgram(install_.root(), wrap,
                      {{"What do you wish to do? ", "p"}, {"Whadya Choose", "g"}, {last, " "}});
  }
  // A drawing of 1 2 3 4 5 6 with player 5 holding that ticket: a grand
  // prize mailed to player 5 and announced in the news.
  Visit Draw(std::vector<std::string> wrap = {}) const {
    if (!PathExists(install_.Data("TICKET.5")) && !std::filesystem::is_symlink(install_.Data("TICKET.5")))
      WriteFileBytes(install_.Data("TICKET.5"), TextLinesOf({"1", "2", "3", "4", "5", "6"}));
    const char* asan = std::getenv("ASAN_OPTIONS");
    wrap.insert(wrap.end(), {"/usr/bin/env", "LD_PRELOAD=" FIXED_RANDOM_PATH, "VPH_TEST_DIGITS=123456",
                             "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0",
                             install_.Prog("VPHDRAW")});
    return RunProgram(install_.root(), wrap, {});
  }

 private:
  VphInstall install_;
};

struct Row {
  const char* program;  // "VPH" buying, or "VPHDRAW" paying
  const char* dir;      // "data" or "host"
  const char* name;
  // Opened to be changed in place, where a hard link is refused; a file
  // only read, locked, made anew or removed is taken as what it holds (the
  // drop file read at the start, a ticket, the lock VPH.LCK), which a second
  // name of it cannot abuse.
  bool in_place;
};

const Row kRows[] = {
    {"VPH", "data", "PLAYER.VPH", true},      {"VPH", "data", "GP.DAT", true},
    {"VPH", "data", "TICKET.5", false},       {"VPH", "data", "SALE.5", true},
    {"VPH", "data", "VPH.LCK", false},         {"VPH", "host", "mail5.DAT", true},
    {"VPH", "host", "INFO.1", false},         {"VPHDRAW", "data", "VPHDRAW.JNL", true},
    {"VPHDRAW", "data", "GP.DAT", true},      {"VPHDRAW", "data", "VPH.LCK", false},
    {"VPHDRAW", "data", "TICKET.5", false},   {"VPHDRAW", "host", "mail5.DAT", true},
    {"VPHDRAW", "host", "LOGNOW.TXT", true},
};

struct Case {
  Row row;
  Planted kind;
};

TEST(PlantedFiles, NothingIsWrittenThroughAnEntryPlantedAtAFileTheProgramsWrite) {
  if (geteuid() != 0) {
    std::cout << "not root: the links are planted by this same user, not by a second one\n";
  }
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    for (Planted kind : {Planted::kLinkToAFile, Planted::kDanglingLink, Planted::kLinkToADirectory,
                         Planted::kHardLink}) {
      if (kind == Planted::kHardLink && (geteuid() != 0 || !row.in_place)) continue;
      cases.push_back({row, kind});
    }
  }
  const auto make = [](const auto&) { return std::make_unique<SharedInstall>(); };
  ForEachConcurrently(cases, make, [](const Case& c, SharedInstall& shared) {
    SCOPED_TRACE(std::string(c.row.program) + " at " + c.row.dir + "/" + c.row.name + ": " + Describe(c.kind));
    shared.Open();
    Outside outside;
    const std::string at = std::string(c.row.dir) == "data" ? shared.install().Data(c.row.name)
                                                            : shared.install().Host(c.row.name);
    // What the entry replaces: the planted one stands where the file was.
    std::filesystem::remove(at);
    Plant(c.kind, outside, at);
    const bool ticket = std::string(c.row.name) == "TICKET.5";
    const Visit run = std::string(c.row.program) != "VPH" ? shared.Draw()
                      : ticket                            ? shared.Buy("another ticket")
                                                          : shared.Buy("Press a key to Continue");
    EXPECT_FALSE(run.timed_out);
    outside.ExpectUntouched();
    // Said, naming the file and what stands there, where the sysop looks.
    const std::string log = PathExists(shared.install().Root("error.log"))
                                ? ReadFileBytes(shared.install().Root("error.log"))
                                : "";
    const std::string said = log + run.error + run.output;
    EXPECT_NE(said.find(c.row.name), std::string::npos) << said;
    // A hard link's target may be refused for what it holds before the
    // program comes to write it (GP.DAT read first).
    if (c.kind != Planted::kHardLink) {
      EXPECT_NE(said.find(std::string(c.row.name) + ": a symbolic link, which no program of the add-on opens"),
                std::string::npos)
          << said;
    }
  });
}

// Each file the programs read, made a gigabyte long (sparse, so it costs no
// disk): a file whose form has a size is refused unread, naming the file and
// its size; a file read by the record (PLAYER.VPH) serves as ever.  Either
// way the program's largest resident memory stays far below the file's.
TEST(PlantedFiles, AGigabyteFileCostsNoProgramItsSize) {
  constexpr off_t kGigabyte = off_t{1} << 30;
  constexpr long kMostKb = 256 * 1024;  // generous for the sanitizers' own memory
  struct OversizeRow {
    const char* program;  // "VPH" buying, or "VPHDRAW" paying
    const char* dir;      // "prog", "data" or "host"
    const char* name;
    bool refused;         // said so, with the size; otherwise the run goes on
  };
  const OversizeRow rows[] = {
      {"VPH", "prog", "VPH.CFG", true},        {"VPH", "host", "INFO.1", true},
      {"VPH", "data", "GP.DAT", true},         {"VPH", "data", "SALE.5", true},
      {"VPH", "data", "PLAYER.VPH", false},    {"VPHDRAW", "data", "GP.DAT", true},
      {"VPHDRAW", "data", "VPHDRAW.JNL", true}, {"VPHDRAW", "data", "TICKET.5", true},
      {"VPHDRAW", "data", "PLAYER.VPH", false},
  };
  const auto make = [](const auto&) { return std::make_unique<SharedInstall>(); };
  ForEachConcurrently(rows, make, [&](const OversizeRow& row, SharedInstall& shared) {
    SCOPED_TRACE(std::string(row.program) + " reading " + row.dir + "/" + row.name);
    shared.Open();
    const VphInstall& install = shared.install();
    const std::string dir = std::string(row.dir);
    const std::string path = dir == "prog" ? install.Prog(row.name)
                             : dir == "data" ? install.Data(row.name)
                                             : install.Host(row.name);
    if (!PathExists(path)) WriteFileBytes(path, "");
    ASSERT_EQ(truncate(path.c_str(), kGigabyte), 0);
    const std::string rss = install.Root("most-resident");
    const std::vector<std::string> time = {"/usr/bin/time", "-f", "%M", "-o", rss};
    const Visit run = std::string(row.program) == "VPH" ? shared.Buy("Press a key to Continue", time)
                                                        : shared.Draw(time);
    EXPECT_FALSE(run.timed_out);
    ASSERT_TRUE(PathExists(rss));
    // The last line; a line saying the status comes first when it is not 0.
    std::string measured = ReadFileBytes(rss);
    while (!measured.empty() && measured.back() == '\n') measured.pop_back();
    const long most_kb = std::atol(measured.substr(measured.rfind('\n') + 1).c_str());
    EXPECT_GT(most_kb, 0);
    EXPECT_LT(most_kb, kMostKb) << "a largest resident memory of " << most_kb << " kB";
    const std::string log = PathExists(install.Root("error.log")) ? ReadFileBytes(install.Root("error.log")) : "";
    const std::string said = log + run.error + run.output;
    if (row.refused) {
      // The drawing reads a ticket under the name it claimed it by.
      EXPECT_NE(said.find(row.name), std::string::npos) << said;
      EXPECT_NE(said.find(" is 1073741824 bytes, more than such a file can hold"), std::string::npos) << said;
    } else {
      EXPECT_EQ(run.status, 0) << said;
    }
  });
}

}  // namespace
