// VPHATTACH in a pty against a node served by this test: the listing, the
// screen shown live, the sysop's keys passed on (Alt keys among them), the
// detach that leaves the node offered, and the end of a session.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "attach.h"
#include "local_console.h"
#include "temp_dir.h"

namespace {

// VPHATTACH with its arguments on a fresh 100 x 30 pty.
class Program {
 public:
  Program(const std::string& dir, std::vector<std::string> args) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("VPH_ATTACH_DIR", dir.c_str(), 1);
      setenv("TERM", "xterm", 1);
      std::vector<char*> argv{const_cast<char*>(VPHATTACH_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(VPHATTACH_PATH, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads what the program shows for up to ms, serving the door meanwhile;
  // stops early once `until` has appeared.
  bool WaitFor(const std::string& until, AttachConsole* door, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (door != nullptr) door->KeyWaiting();
      if (output.find(until) != std::string::npos) return true;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char chunk[8192];
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      output.append(chunk, static_cast<std::size_t>(n));
    }
    return output.find(until) != std::string::npos;
  }

  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // The exit status, or -1 when the program is still running after ms.
  int Exit(AttachConsole* door, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      WaitFor("\x01never", door, 10);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
    }
    return -1;
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
};

class AttachProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "attach";
    LocalScreenStart(23);
    LocalClearConsole();
  }
  void TearDown() override { LocalClearConsole(); }

  // Takes every key the door has got.
  static std::vector<LocalKey> Keys(AttachConsole& door) {
    std::vector<LocalKey> keys;
    while (door.KeyWaiting()) keys.push_back(door.ReadKey());
    return keys;
  }

  TempDir tmp_;
  std::string dir_;
};

TEST_F(AttachProgramTest, ListsTheNodesThatCanBeAttached) {
  {
    Program none(dir_, {});
    EXPECT_TRUE(none.WaitFor("No node offers its screen", nullptr));
    EXPECT_EQ(none.Exit(nullptr), 0);
  }
  AttachConsole node2(dir_, 2), node12(dir_, 12);
  ASSERT_TRUE(node2.Open());
  ASSERT_TRUE(node12.Open());
  Program list(dir_, {});
  EXPECT_TRUE(list.WaitFor("Nodes that can be attached: 2 12", nullptr)) << list.output;
  EXPECT_EQ(list.Exit(nullptr), 0);
}

TEST_F(AttachProgramTest, ShowsTheScreenPassesKeysAndDetaches) {
  AttachConsole door(dir_, 4);
  ASSERT_TRUE(door.Open());
  LocalFeed("Varek's-Wager-Den", 17);
  Program sysop(dir_, {"4"});
  ASSERT_TRUE(sysop.WaitFor("Ctrl-] to detach", &door)) << sysop.output;
  ASSERT_TRUE(sysop.WaitFor("Varek's-Wager-Den", &door)) << sysop.output;

  // A change on the node's screen shows up.
  LocalFeed("\r\nChat-line-typed", 17);
  EXPECT_TRUE(sysop.WaitFor("Chat-line-typed", &door));

  // ESC c is Alt-C (scan 46), ESC h Alt-H (35), then plain keys.
  sysop.Type("\x1b" "c");
  sysop.WaitFor("\x01never", &door, 200);
  sysop.Type("\x1b" "h");
  sysop.WaitFor("\x01never", &door, 200);
  sysop.Type("ok\r");
  sysop.WaitFor("\x01never", &door, 300);
  std::vector<LocalKey> keys = Keys(door);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_TRUE(keys[0].alt);
  EXPECT_EQ(keys[0].scan, 46);
  EXPECT_TRUE(keys[1].alt);
  EXPECT_EQ(keys[1].scan, 35);
  EXPECT_EQ(keys[2].ch, 'o');
  EXPECT_EQ(keys[3].ch, 'k');
  EXPECT_EQ(keys[4].ch, '\r');

  // Ctrl-] detaches: nothing reaches the door, the node stays offered.
  sysop.Type("\x1d");
  EXPECT_EQ(sysop.Exit(&door), 0);
  EXPECT_NE(sysop.output.find("Detached from node 4; the session goes on."), std::string::npos);
  EXPECT_TRUE(Keys(door).empty());
  EXPECT_FALSE(door.Attached());
  EXPECT_TRUE(door.Offered());
}

TEST_F(AttachProgramTest, TheEndOfTheSessionEndsTheWatch) {
  AttachConsole door(dir_, 6);
  ASSERT_TRUE(door.Open());
  LocalFeed("Leaving", 7);
  Program sysop(dir_, {"6"});
  ASSERT_TRUE(sysop.WaitFor("Leaving", &door));
  door.Close();
  EXPECT_EQ(sysop.Exit(nullptr), 0);
  EXPECT_NE(sysop.output.find("The session on node 6 has ended."), std::string::npos);
}

TEST_F(AttachProgramTest, RefusesWhatCannotBeAttached) {
  AttachConsole door(dir_, 1);
  ASSERT_TRUE(door.Open());
  Program first(dir_, {"1"});
  ASSERT_TRUE(first.WaitFor("Ctrl-]", &door));
  first.WaitFor("\x01never", &door, 1200);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string shown;
  };
  const Row rows[] = {
      {"node without a door", {"9"}, 1, "node 9 offers no screen"},
      {"node taken by another sysop", {"1"}, 1, "another sysop is attached to node 1"},
      {"not a node number", {"x1"}, 2, "usage: VPHATTACH [NODE]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p(dir_, row.args);
    EXPECT_EQ(p.Exit(&door), row.status);
    EXPECT_NE(p.output.find(row.shown), std::string::npos) << p.output;
  }
  EXPECT_TRUE(door.Attached());
}

}  // namespace
