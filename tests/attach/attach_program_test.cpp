// VPHATTACH in a pty against a node served by this test: the listing, the
// screen shown live, the sysop's keys passed on (Alt keys among them), the
// detach that leaves the node offered, and the end of a session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/attach.h"
#include "terminal/screen.h"
#include "pty_program.h"
#include "temp_dir.h"

namespace {

// VPHATTACH for the node directory, the door served between reads.
class Program : public PtyProgram {
 public:
  Program(const std::string& dir, const std::vector<std::string>& args,
          const std::string& term = "xterm")
      : PtyProgram(VPHATTACH_PATH, args, {{"VPH_ATTACH_DIR", dir}, {"TERM", term}}) {}
  bool WaitFor(const std::string& until, AttachConsole* door, int ms = 3000) {
    Serve(door);
    return PtyProgram::WaitForShown(until, ms);
  }
  int Exit(AttachConsole* door, int ms = 3000) {
    Serve(door);
    return PtyProgram::Exit(ms);
  }

 private:
  void Serve(AttachConsole* door) {
    serve = door == nullptr ? std::function<void()>() : [door] { door->KeyWaiting(); };
  }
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
  {
    // Nodes "11" and "011" are two nodes, as their drop files are.
    AttachConsole node2(dir_, "2"), node12(dir_, "12"), node11(dir_, "11"), node011(dir_, "011");
    ASSERT_TRUE(node2.Open());
    ASSERT_TRUE(node12.Open());
    ASSERT_TRUE(node11.Open());
    ASSERT_TRUE(node011.Open());
    Program list(dir_, {});
    EXPECT_TRUE(list.WaitFor("Nodes that can be attached: 2 11 011 12", nullptr)) << list.output;
    EXPECT_EQ(list.Exit(nullptr), 0);
  }
  // The directory that was searched is named.
  Program none(dir_, {});
  EXPECT_TRUE(none.WaitFor("No node offers its screen in " + dir_ + ".", nullptr)) << none.output;
  EXPECT_EQ(none.Exit(nullptr), 0);
}

TEST_F(AttachProgramTest, ShowsTheScreenPassesKeysAndDetaches) {
  AttachConsole door(dir_, "4");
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
  AttachConsole door(dir_, "6");
  ASSERT_TRUE(door.Open());
  LocalFeed("Leaving", 7);
  Program sysop(dir_, {"6"});
  ASSERT_TRUE(sysop.WaitFor("Leaving", &door));
  door.Close();
  EXPECT_EQ(sysop.Exit(nullptr), 0);
  EXPECT_NE(sysop.output.find("The session on node 6 has ended."), std::string::npos);
}

TEST_F(AttachProgramTest, RefusesWhatCannotBeAttached) {
  AttachConsole door(dir_, "1");
  ASSERT_TRUE(door.Open());
  Program first(dir_, {"1"});
  ASSERT_TRUE(first.WaitFor("Ctrl-]", &door));
  first.WaitFor("\x01never", &door, 1200);
  // A socket directory of its own whose node socket path is too long.
  const std::string deep = tmp_ / std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string shown;
    std::string dir = "";       // VPH_ATTACH_DIR; "" the test's own
    std::string not_shown = "";
    std::string term = "xterm";
  };
  const Row rows[] = {
      {"node without a door", {"9"}, 1, "node 9 offers no screen in " + dir_},
      {"node taken by another sysop", {"1"}, 1, "another sysop is attached to node 1", "",
       "Attaching"},
      {"node 01 is not node 1", {"01"}, 1, "node 01 offers no screen"},
      {"not a node", {"1/2"}, 2, "usage: VPHATTACH [NODE]"},
      {"a socket path too long", {"1"}, 1, "a UNIX socket's path may have 107", deep},
      {"a relative directory", {"1"}, 1, "VPH_ATTACH_DIR=attach is not an absolute path", "attach"},
      // Told before the door is knocked at, so the node stays the first sysop's.
      {"a terminal type nobody knows", {"1"}, 2,
       "VPHATTACH: TERM=no-such-terminal is a terminal type this system does not know", "",
       "Attaching", "no-such-terminal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p(row.dir.empty() ? dir_ : row.dir, row.args, row.term);
    EXPECT_EQ(p.Exit(&door), row.status);
    EXPECT_NE(p.output.find(row.shown), std::string::npos) << p.output;
    if (!row.not_shown.empty()) {
      EXPECT_EQ(p.output.find(row.not_shown), std::string::npos) << p.output;
    }
  }
  EXPECT_TRUE(door.Attached());
}

}  // namespace
