// Sysop attach on real UNIX-domain sockets: the private directory and its
// checks, the frame and keys, one sysop at a time, another user turned away,
// and a socket left by a door that died.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/attach.h"
#include "terminal/screen.h"
#include "temp_dir.h"
#include "signal_child.h"

namespace {

// A sysop's connection to a node's socket; fd -1 when the connect failed.
int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads up to count bytes, serving the door between reads; stops early at
// end of stream or after a quiet while.
std::string ReadServed(int fd, AttachConsole& door, std::size_t count, int tries_left = 200) {
  std::string bytes;
  for (; bytes.size() < count && tries_left > 0; --tries_left) {
    door.KeyWaiting();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    char chunk[8192];
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string Row(const LocalScreen& screen, int row) {
  std::string text;
  for (const Cell& c : screen.cells[row - 1]) text += static_cast<char>(c.ch);
  return text;
}

class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "attach";
    LocalScreenStart(23);
    LocalClearConsole();
  }
  void TearDown() override { LocalClearConsole(); }

  TempDir tmp_;
  std::string dir_;
};

TEST_F(AttachTest, OffersAPrivateSocketAndTakesItAway) {
  AttachConsole door(dir_, "3");
  ASSERT_TRUE(door.Open());
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(AttachSocketPath(dir_, "3").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(AttachLiveNodes(dir_), std::vector<std::string>{"3"});
  door.Close();
  EXPECT_FALSE(PathExists(AttachSocketPath(dir_, "3")));
  EXPECT_TRUE(AttachLiveNodes(dir_).empty());
}

TEST_F(AttachTest, TheSysopCanTurnTheOfferOff) {
  for (const char* setting : {"off", "0", "NO"}) {
    SCOPED_TRACE(setting);
    setenv("VPH_ATTACH", setting, 1);
    AttachConsole door(dir_, "3");
    EXPECT_FALSE(door.Open());
    EXPECT_FALSE(PathExists(AttachSocketPath(dir_, "3")));
  }
  setenv("VPH_ATTACH", "on", 1);
  AttachConsole door(dir_, "3");
  EXPECT_TRUE(door.Open());
  unsetenv("VPH_ATTACH");
}

TEST_F(AttachTest, RefusesADirectoryOthersCanReach) {
  struct Row {
    const char* name;
    mode_t mode;  // 0: a symbolic link to a private directory instead; 1: a relative path
    bool offered;
  };
  const Row rows[] = {
      {"private", 0700, true},
      {"readable by the group", 0750, false},
      {"open to all", 0777, false},
      {"a symbolic link", 0, false},
      // Found from each program's working directory, it would not be one
      // directory for the doors and VPHATTACH.
      {"a relative path", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    std::string dir = t / "a";
    if (row.mode == 1) {
      dir = "vph-attach-relative";
      AttachConsole door(dir, "1");
      EXPECT_FALSE(door.Open());
      EXPECT_NE(door.Why().find("not an absolute path"), std::string::npos) << door.Why();
      EXPECT_FALSE(PathExists(dir));
      rmdir(dir.c_str());
      continue;
    }
    if (row.mode != 0) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(dir.c_str(), row.mode), 0);
    } else {
      ASSERT_EQ(mkdir((t / "real").c_str(), 0700), 0);
      ASSERT_EQ(symlink((t / "real").c_str(), dir.c_str()), 0);
    }
    std::string why;
    EXPECT_EQ(AttachPrivateDirectory(dir, false, why), row.offered) << why;
    AttachConsole door(dir, "1");
    EXPECT_EQ(door.Open(), row.offered);
    EXPECT_EQ(PathExists(AttachSocketPath(dir, "1")), row.offered);
  }
}

// The socket is named by the node as the door takes it (upper case), so
// that nodes "11" and "011", whose drop files differ, never share one.
TEST_F(AttachTest, NodeNames) {
  struct Row {
    const char* text;
    const char* node;
  } rows[] = {
      {"11", "11"},     {"011", "011"}, {"a1", "A1"},       {"Z", "Z"}, {"123456789", "123456789"},
      {"", ""},         {"1/2", ""},    {"../x", ""},       {"1 ", ""}, {"1234567890", ""},
      {"-1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(AttachNodeName(row.text), row.node);
  }
  AttachConsole eleven(dir_, "11"), zero_eleven(dir_, "011");
  ASSERT_TRUE(eleven.Open());
  ASSERT_TRUE(zero_eleven.Open());  // not "another door of the node"
  EXPECT_NE(eleven.Path(), zero_eleven.Path());
  EXPECT_EQ(AttachLiveNodes(dir_), (std::vector<std::string>{"11", "011"}));
}

// A directory whose socket path would not fit a UNIX socket address: the
// door says so on standard error (apart from the caller's line), takes no
// lock and makes no file there.
TEST_F(AttachTest, ASocketPathTooLongIsExplained) {
  const std::string deep = tmp_ / std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const int saved = dup(2);
  dup2(err[1], 2);
  AttachConsole door(deep, "1");
  const bool opened = door.Open();
  dup2(saved, 2);
  close(saved);
  close(err[1]);
  char told[1024] = {};
  const ssize_t n = read(err[0], told, sizeof told - 1);
  close(err[0]);
  EXPECT_FALSE(opened);
  EXPECT_NE(door.Why().find("a UNIX socket's path may have 107"), std::string::npos) << door.Why();
  EXPECT_GT(n, 0);
  EXPECT_NE(std::string(told).find("node 1 offers no screen to VPHATTACH: " + door.Why()),
            std::string::npos) << told;
  EXPECT_FALSE(PathExists(AttachLockPath(deep, "1")));
}

TEST_F(AttachTest, ADirectoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  AttachConsole door(dir_, "1");
  EXPECT_FALSE(door.Open());
}

TEST_F(AttachTest, TheSysopSeesTheScreenAndTheDoorGetsTheKeys) {
  AttachConsole door(dir_, "5");
  ASSERT_TRUE(door.Open());
  LocalFeed("Varek's Wager Den", 17);
  StatusWrite("Player One", 25, 2, 27);
  const int fd = Connect(door.Path());
  ASSERT_GE(fd, 0);
  LocalScreen seen;
  ASSERT_TRUE(AttachDecodeFrame(ReadServed(fd, door, kAttachFrameBytes), seen));
  EXPECT_TRUE(door.Attached());
  EXPECT_EQ(Row(seen, 1).substr(0, 17), "Varek's Wager Den");
  EXPECT_EQ(Row(seen, 25).substr(1, 10), "Player One");
  EXPECT_EQ(seen.cells[24][1].attr, 27);
  EXPECT_EQ(seen.x, 18);
  EXPECT_EQ(seen.y, 1);

  // Nothing more is sent while the screen stays the same; a change is sent.
  EXPECT_EQ(ReadServed(fd, door, 1, 20), "");
  LocalFeed("!", 1);
  ASSERT_TRUE(AttachDecodeFrame(ReadServed(fd, door, kAttachFrameBytes), seen));
  EXPECT_EQ(seen.cells[0][17].ch, '!');

  // Keys, an Alt key among them, arrive in order; a half record waits.
  LocalKey alt_c;
  alt_c.scan = 46;
  alt_c.alt = true;
  LocalKey p;
  p.ch = 'p';
  const std::string keys = AttachEncodeKey(alt_c) + AttachEncodeKey(p);
  ASSERT_EQ(write(fd, keys.data(), keys.size() - 2), static_cast<ssize_t>(keys.size() - 2));
  usleep(10000);
  LocalKey got;
  ASSERT_TRUE(door.PeekKey(got));
  EXPECT_TRUE(got.alt);
  EXPECT_EQ(got.scan, 46);
  door.ReadKey();
  EXPECT_FALSE(door.KeyWaiting());
  ASSERT_EQ(write(fd, keys.data() + keys.size() - 2, 2), 2);
  usleep(10000);
  EXPECT_EQ(door.ReadKey().ch, 'p');

  // Detaching leaves the socket offered for the next attach.
  close(fd);
  usleep(10000);
  door.KeyWaiting();
  EXPECT_FALSE(door.Attached());
  EXPECT_TRUE(door.Offered());
  const int again = Connect(door.Path());
  ASSERT_GE(again, 0);
  EXPECT_TRUE(AttachDecodeFrame(ReadServed(again, door, kAttachFrameBytes), seen));
  close(again);
}

TEST_F(AttachTest, ASecondSysopIsToldTheNodeIsTaken) {
  AttachConsole door(dir_, "2");
  ASSERT_TRUE(door.Open());
  const int first = Connect(door.Path());
  ASSERT_GE(first, 0);
  ASSERT_EQ(ReadServed(first, door, kAttachFrameBytes).size(), kAttachFrameBytes);
  const int second = Connect(door.Path());
  ASSERT_GE(second, 0);
  EXPECT_EQ(ReadServed(second, door, 2), "B");
  EXPECT_TRUE(door.Attached());
  // One who has gone again before the door answers: the answer meets a
  // closed connection, which must not end the door (SIGPIPE).
  const int third = Connect(door.Path());
  ASSERT_GE(third, 0);
  close(third);
  door.KeyWaiting();
  EXPECT_TRUE(door.Attached());
  close(first);
  close(second);
}

TEST_F(AttachTest, ABadRecordDetachesTheSysop) {
  AttachConsole door(dir_, "2");
  ASSERT_TRUE(door.Open());
  const int fd = Connect(door.Path());
  ASSERT_EQ(ReadServed(fd, door, kAttachFrameBytes).size(), kAttachFrameBytes);
  ASSERT_EQ(write(fd, "XXXX", 4), 4);
  usleep(10000);
  EXPECT_FALSE(door.KeyWaiting());
  EXPECT_FALSE(door.Attached());
  close(fd);
}

// A process of another user: the directory and socket modes keep it out,
// and should they be opened up, the peer check still turns it away.
TEST_F(AttachTest, AnotherUserCannotAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  AttachConsole door(dir_, "4");
  ASSERT_TRUE(door.Open());
  const std::string path = door.Path();
  for (bool opened_up : {false, true}) {
    SCOPED_TRACE(opened_up ? "modes opened up: the peer check" : "modes as made");
    if (opened_up) {
      ASSERT_EQ(chmod(tmp_.path().c_str(), 0711), 0);
      ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
      ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int fd = Connect(path);
      char result = 'c';  // could not connect
      if (fd >= 0) {
        char byte = 0;
        pollfd p{fd, POLLIN, 0};
        result = 'o';  // connected, nothing came
        if (poll(&p, 1, 2000) > 0) result = read(fd, &byte, 1) == 1 ? 'f' : 'e';  // frame / closed
      }
      if (write(report[1], &result, 1) != 1) _exit(3);
      _exit(0);
    }
    close(report[1]);
    char result = 0;
    for (int tries = 0; tries < 400; ++tries) {
      door.KeyWaiting();
      pollfd p{report[0], POLLIN, 0};
      if (poll(&p, 1, 5) > 0) break;
    }
    ASSERT_EQ(read(report[0], &result, 1), 1);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(result, opened_up ? 'e' : 'c');
    EXPECT_FALSE(door.Attached());
  }
}

// A door killed without cleaning up leaves its socket file behind; the next
// door of that node replaces it, and a live door's socket is never taken.
TEST_F(AttachTest, ASocketLeftByADeadDoorDoesNotBlockTheNode) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    AttachConsole dying(dir_, "7");
    char ok = dying.Open() ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  {
    AttachConsole twin(dir_, "7");
    EXPECT_FALSE(twin.Open());  // the live door keeps its node
  }
  EXPECT_TRUE(PathExists(AttachSocketPath(dir_, "7")));
  ASSERT_EQ(SignalChild(child, SIGKILL), 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(PathExists(AttachSocketPath(dir_, "7")));  // left behind
  EXPECT_TRUE(AttachLiveNodes(dir_).empty());
  AttachConsole next(dir_, "7");
  ASSERT_TRUE(next.Open());
  const int fd = Connect(next.Path());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadServed(fd, next, kAttachFrameBytes).size(), kAttachFrameBytes);
  close(fd);
  close(ready[0]);
  close(ready[1]);
}

TEST(AttachFrame, RejectsWhatIsNoFrame) {
  LocalScreen screen;
  std::string frame = AttachEncodeFrame(screen);
  ASSERT_TRUE(AttachDecodeFrame(frame, screen));
  struct Row {
    const char* name;
    std::string bytes;
  };
  std::string bad_cursor = frame;
  bad_cursor[1] = 26;
  std::string bad_tag = frame;
  bad_tag[0] = 'B';
  const Row rows[] = {
      {"short", frame.substr(0, frame.size() - 1)},
      {"cursor off the grid", bad_cursor},
      {"another record", bad_tag},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(AttachDecodeFrame(row.bytes, screen));
  }
}

}  // namespace
