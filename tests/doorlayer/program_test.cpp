// Whole-program runs of a small door on the door layer (door_probe): on pipes
// as a FOSSIL stream, with the sysop's terminal on a pty, with the caller's
// line on a second pty in UART mode.  They check the ways out as a sysop and
// a BBS see them: exit code 0, the status text, the terminal settings given
// back, keys that are keys and not signals, the chat, the shell, a resize.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "pty_program.h"
#include "resident_memory.h"
#include "temp_dir.h"
#include "signal_child.h"
#include "terminal/attach_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SameModes(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag)
    return false;
  for (int i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return true;
}

// A cooked, echoing line as a getty or a BBS leaves it.
termios CookedModes() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL | B38400;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VERASE] = 127;
  t.c_cc[VKILL] = 21;
  t.c_cc[VEOF] = 4;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSUSP] = 26;
  return t;
}

// A pty pair; the parent keeps the master.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string name;
  bool Open(unsigned short rows = 25, unsigned short columns = 80) {
    termios modes = CookedModes();
    winsize size{rows, columns, 0, 0};
    char path[128];
    if (openpty(&master, &slave, path, &modes, &size) != 0) return false;
    name = path;
    return true;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// Everything read from a descriptor so far.
struct Output {
  int fd = -1;
  std::string bytes;
  // Reads until text appears, escape sequences aside, after position from
  // (or the time runs out).
  bool WaitFor(const std::string& text, double seconds = 5.0, std::size_t from = 0) {
    const auto start = Clock::now();
    for (;;) {
      if (Holds(text, from)) return true;
      const double left = seconds - SecondsSince(start);
      if (left <= 0) return false;
      if (!ReadSome(static_cast<int>(left * 1000) + 1) && SecondsSince(start) >= seconds)
        return Holds(text, from);
    }
  }
  bool Holds(const std::string& text, std::size_t from = 0) const {
    if (bytes.size() < from) return false;
    return bytes.find(text, from) != std::string::npos ||
           WithoutEscapes(bytes.substr(from)).find(text) != std::string::npos;
  }
  // Reads what arrives within ms; false at end of input.
  bool ReadSome(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      usleep(10000);
      return false;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  void Drain(int ms) {
    const auto start = Clock::now();
    while (SecondsSince(start) * 1000 < ms) ReadSome(10);
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      SignalChild(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The child's environment: a terminal type ncurses knows, UTF-8, no shell
  // settings, and no screen offered in the sysop's own attach directory.
  static void ChildEnvironment() {
    setenv("VPH_ATTACH", "off", 1);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("COMSPEC");
  }
  static std::vector<std::string> Args(const std::string& port, const std::string& mode,
                                       const std::string& keys) {
    return {DOOR_PROBE_PATH, port, mode, keys};
  }
  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(126);
  }

  // FOSSIL mode on two pipes: caller_in_ writes to the door, caller_.fd reads it.
  // `line` is given the caller's two pipes before the start (input, output;
  // the ends the door reads and writes first); `child` is run in the child
  // before the door starts.
  void StartOnPipes(const std::string& keys = "ABQ",
                    const std::function<void(int, int)>& line = nullptr,
                    const std::function<void()>& child = nullptr) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    if (line) line(in[0], out[1]);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      ChildEnvironment();
      if (child) child();
      Exec(Args("1", "fossil", keys));
    }
    close(in[0]);
    close(out[1]);
    caller_in_ = in[1];
    caller_.fd = out[0];
  }

  // The FOSSIL line is a pty (the BBS's): standard input and output its slave.
  void StartOnFossilPty(Pty& line) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      dup2(line.slave, 0);
      dup2(line.slave, 1);
      close(line.master);
      ChildEnvironment();
      Exec(Args("1", "fossil", "ABQ"));
    }
    caller_.fd = line.master;
  }

  // The sysop's terminal on a pty (the door's controlling terminal); with a
  // caller's pty, UART mode on it as COM1, else local mode.
  void StartOnTerminal(Pty& sysop, Pty* line, const std::string& keys = "ABQ",
                       const std::string& shell = "") {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(sysop.master);
      if (line != nullptr) {
        close(line->master);
        close(line->slave);
        setenv("COM1", line->name.c_str(), 1);
      }
      if (!shell.empty()) setenv("SHELL", shell.c_str(), 1);
      login_tty(sysop.slave);
      ChildEnvironment();
      Exec(Args(line != nullptr ? "1" : "0", "uart", keys));
    }
    close(sysop.slave);
    sysop.slave = -1;
    sysop_.fd = sysop.master;
    if (line != nullptr) caller_.fd = line->master;
  }

  // Waits for the end; the exit status, or -1 when it did not end in time.
  int WaitExit(double seconds, Output* drain = nullptr) {
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 1000 + WTERMSIG(status);
      }
      if (drain != nullptr) {
        drain->ReadSome(5);
      } else {
        usleep(5000);
      }
    }
    return -1;
  }

  void Type(int fd, const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  pid_t pid_ = -1;
  int caller_in_ = -1;
  Output caller_;
  Output sysop_;
};

TEST_F(ProgramTest, CallerHangingUpAtAPromptEndsTheDoorAtOnce) {
  StartOnPipes();
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  const auto start = Clock::now();
  close(caller_in_);
  EXPECT_EQ(WaitExit(3.0, &caller_), 0);
  // Found at the next second at most, then option 4's 18 ticks of the status text.
  EXPECT_LT(SecondsSince(start), 2.2);
  caller_.Drain(50);
  EXPECT_EQ(caller_.bytes.substr(caller_.bytes.size() - 4), "\x1b[0m");  // DoorExit's reset
}

// Without the carrier watch a caller's closed stream is not noticed, but the
// wait must not spin on a descriptor that is readable for ever.
TEST_F(ProgramTest, AClosedStreamWithoutTheCarrierWatchCostsNoProcessorTime) {
  setenv("DOOR_PROBE_OPTIONS", "7=0", 1);
  StartOnPipes();
  unsetenv("DOOR_PROBE_OPTIONS");
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  close(caller_in_);
  usleep(200000);
  const auto cpu = [this] {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
  };
  const long long before = cpu();
  caller_.Drain(1000);
  const long long used = cpu() - before;
  ASSERT_EQ(WaitExit(0.01), -1);  // still waiting: the inactivity watch will end it
  EXPECT_LT(used, 50 * 1000 * 1000) << used << " ns in a second";
  ASSERT_EQ(SignalChild(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(3.0, &caller_), 0);
}

// libfaketime where the faketime package puts it: under this machine's
// multiarch library directory, found when the build was configured, else
// under any library directory; "" when it is not installed.
std::string FaketimeLibrary() {
  std::vector<std::string> patterns;
  if (*VPH_MULTIARCH != '\0') patterns.push_back(std::string("/usr/lib/") + VPH_MULTIARCH + "/faketime/");
  for (const char* dir : {"/usr/lib/*/faketime/", "/usr/lib64/faketime/", "/usr/lib/faketime/",
                          "/usr/local/lib/faketime/", "/usr/local/lib/*/faketime/"}) {
    patterns.push_back(dir);
  }
  for (const std::string& dir : patterns) {
    glob_t found{};
    std::string path;
    if (glob((dir + "libfaketime.so.1").c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      path = found.gl_pathv[0];
    }
    globfree(&found);
    if (!path.empty() && access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// The wall clock stepped under a running door (libfaketime; the monotonic
// clock left alone, as NTP leaves it): the caller is not thrown out and keeps
// its answer.  The door probe is linked dynamically, so the preload reaches
// it (VPH is static, which a preload cannot reach).
TEST_F(ProgramTest, AStepOfTheWallClockEndsNothing) {
  const std::string preload = FaketimeLibrary();
  if (preload.empty()) GTEST_SKIP() << "faketime is not installed (scripts/deps.sh)";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time must come first: no preload before it";
#endif
  for (const char* offset : {"-30", "+3600"}) {
    SCOPED_TRACE(offset);
    caller_ = Output();
    const TempDir dir;
    const std::string offset_file = dir / "offset";
    auto write_offset = [&](const std::string& text) {
      std::ofstream(offset_file) << text << "\n";
    };
    write_offset("+0");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("FAKETIME_TIMESTAMP_FILE", offset_file.c_str(), 1);
    setenv("FAKETIME_NO_CACHE", "1", 1);
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    StartOnPipes();
    for (const char* name : {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE",
                             "FAKETIME_DONT_FAKE_MONOTONIC"})
      unsetenv(name);
    ASSERT_TRUE(caller_.WaitFor("Your choice? "));
    write_offset(offset);
    // The preload steps a program's wall clock here: date(1) under it reads the offset.
    const std::string date = "LD_PRELOAD=" + preload + " FAKETIME_TIMESTAMP_FILE=" + offset_file +
                             " FAKETIME_NO_CACHE=1 date +%s";
    std::FILE* faked = popen(date.c_str(), "r");
    ASSERT_NE(faked, nullptr);
    long long faked_now = 0;
    ASSERT_EQ(std::fscanf(faked, "%lld", &faked_now), 1);
    pclose(faked);
    EXPECT_NEAR(static_cast<double>(faked_now - static_cast<long long>(time(nullptr))),
                std::atof(offset), 2.0);
    usleep(1200 * 1000);  // past a whole second, where a tick would find the step
    Type(caller_in_, "a");
    ASSERT_TRUE(caller_.WaitFor("Answer A"));
    Type(caller_in_, "q");
    EXPECT_EQ(WaitExit(3.0, &caller_), 0);
    EXPECT_EQ(caller_.bytes.find("Time Limit Exceeded"), std::string::npos);
  }
}

TEST_F(ProgramTest, SignalsWhileWaitingEndTheDoorThroughDoorExit) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    caller_ = Output();
    StartOnPipes();
    ASSERT_TRUE(caller_.WaitFor("Your choice? "));
    const auto start = Clock::now();
    ASSERT_EQ(SignalChild(pid_, sig), 0);
    EXPECT_EQ(WaitExit(3.0, &caller_), 0);
    // The status text stays up for option 4's 18 ticks (0.99 seconds).
    EXPECT_LT(SecondsSince(start), 1.3);
    caller_.Drain(20);
    EXPECT_EQ(caller_.bytes.substr(caller_.bytes.size() - 4), "\x1b[0m");
    close(caller_in_);
    close(caller_.fd);
  }
}

TEST_F(ProgramTest, SignalsLeaveTheFossilPtyAsItWas) {
  struct Case {
    const char* name;
    int sig;
    int status;
  } cases[] = {
      {"SIGTERM ends the session", SIGTERM, 0},
      // A crash is not a way out, but the line still gets its modes back.
      // (SIGILL: AddressSanitizer, which the CI runs under, takes SIGSEGV.)
      {"SIGILL, a crash", SIGILL, 1000 + SIGILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty line;
    ASSERT_TRUE(line.Open());
    termios before;
    ASSERT_EQ(tcgetattr(line.slave, &before), 0);
    caller_ = Output();
    StartOnFossilPty(line);
    ASSERT_TRUE(caller_.WaitFor("Your choice? "));
    termios during;
    ASSERT_EQ(tcgetattr(line.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw while the door runs
    ASSERT_EQ(SignalChild(pid_, c.sig), 0);
    EXPECT_EQ(WaitExit(3.0, &caller_), c.status);
    termios after;
    ASSERT_EQ(tcgetattr(line.slave, &after), 0);
    EXPECT_TRUE(SameModes(after, before));
  }
}

TEST_F(ProgramTest, SignalsLeaveTheUartLineAndTheTerminalAsTheyWere) {
  TempDir dir;
  const std::string shell = dir / "shell.sh";
  std::ofstream(shell) << "#!/bin/sh\nexit 0\n";
  chmod(shell.c_str(), 0755);
  struct Case {
    const char* name;
    int sig;
    int status;
    bool shell_first = false;  // the sysop's shell (Alt-J) ran and ended before the signal
  } cases[] = {
      {"SIGTERM", SIGTERM, 0},
      {"SIGINT", SIGINT, 0},
      {"SIGABRT, a crash", SIGABRT, 1000 + SIGABRT},
      // The shell's own Ctrl-C is the shell's; afterwards SIGINT is the door's again.
      {"SIGINT after the sysop's shell", SIGINT, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty sysop, line;
    ASSERT_TRUE(sysop.Open());
    ASSERT_TRUE(line.Open());
    termios sysop_before, line_before;
    ASSERT_EQ(tcgetattr(sysop.slave, &sysop_before), 0);
    ASSERT_EQ(tcgetattr(line.slave, &line_before), 0);
    caller_ = Output();
    sysop_ = Output();
    StartOnTerminal(sysop, &line, "ABQ", c.shell_first ? shell : "");
    ASSERT_TRUE(caller_.WaitFor("Your choice? "));
    if (c.shell_first) {
      ASSERT_TRUE(sysop_.WaitFor("Jane Caller"));
      Type(sysop.master, "\x1b" "j");  // Alt-J
      ASSERT_TRUE(caller_.WaitFor("Thanks for Waiting!"));
    }
    termios line_during;
    ASSERT_EQ(tcgetattr(line.slave, &line_during), 0);
    EXPECT_TRUE((line_during.c_cflag & CRTSCTS) != 0);  // the door's flow control
    ASSERT_EQ(SignalChild(pid_, c.sig), 0);
    EXPECT_EQ(WaitExit(3.0, &sysop_), c.status);
    termios after;
    ASSERT_EQ(tcgetattr(sysop.master, &after), 0);
    EXPECT_TRUE(SameModes(after, sysop_before));
    ASSERT_EQ(tcgetattr(line.slave, &after), 0);
    EXPECT_TRUE(SameModes(after, line_before));
  }
}

TEST_F(ProgramTest, UartCallerHangingUpShowsTheStatusTextAndGivesTheTerminalBack) {
  Pty sysop, line;
  ASSERT_TRUE(sysop.Open());
  ASSERT_TRUE(line.Open());
  termios before;
  ASSERT_EQ(tcgetattr(sysop.slave, &before), 0);
  StartOnTerminal(sysop, &line);
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  ASSERT_TRUE(sysop_.WaitFor("Jane Caller"));
  close(line.master);
  line.master = -1;
  caller_.fd = -1;
  EXPECT_EQ(WaitExit(3.0, &sysop_), 0);
  sysop_.Drain(50);
  EXPECT_TRUE(sysop_.Holds("Carrier lost"));
  termios after;
  ASSERT_EQ(tcgetattr(sysop.master, &after), 0);
  EXPECT_TRUE(SameModes(after, before));
}

TEST_F(ProgramTest, LocalChatShowsWhatTheSysopTypes) {
  Pty sysop;
  ASSERT_TRUE(sysop.Open());
  StartOnTerminal(sysop, nullptr);
  ASSERT_TRUE(sysop_.WaitFor("Your choice?"));
  Type(sysop.master, "\x1b" "c");  // Alt-C
  ASSERT_TRUE(sysop_.WaitFor("Sysop Chat Mode Entered..."));
  ASSERT_TRUE(sysop_.WaitFor("ESC to End Chat Mode"));
  ASSERT_TRUE(sysop_.WaitFor("this is the Sysop."));
  sysop_.Drain(100);  // keys typed before the chat is ready are flushed
  Type(sysop.master, "hello,sysop");  // no blank: curses may skip a blank over a blank cell
  EXPECT_TRUE(sysop_.WaitFor("hello,sysop"));
  Type(sysop.master, "\x1b");  // ESC alone ends the chat
  EXPECT_TRUE(sysop_.WaitFor("Sysop Chat Mode Ended."));
  Type(sysop.master, "b");
  EXPECT_TRUE(sysop_.WaitFor("Answer B"));
  Type(sysop.master, "q");
  EXPECT_EQ(WaitExit(3.0, &sysop_), 0);
}

TEST_F(ProgramTest, ShellRunsOnTheTerminalAndTheCallersKeyIsKept) {
  TempDir dir;
  const std::string script = dir / "shell.sh";
  const std::string ran = dir / "ran";
  std::ofstream(script) << "#!/bin/sh\necho ran > '" << ran << "'\nsleep 0.3\n";
  chmod(script.c_str(), 0755);
  Pty sysop, line;
  ASSERT_TRUE(sysop.Open());
  ASSERT_TRUE(line.Open());
  StartOnTerminal(sysop, &line, "ABQ", script);
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  ASSERT_TRUE(sysop_.WaitFor("Jane Caller"));
  Type(sysop.master, "\x1b" "j");  // Alt-J
  ASSERT_TRUE(caller_.WaitFor("The Sysop has shelled to DOS..."));
  const auto start = Clock::now();
  while (!std::ifstream(ran).good() && SecondsSince(start) < 5) sysop_.ReadSome(10);
  ASSERT_TRUE(std::ifstream(ran).good());
  // The notice stands on the terminal given back, above the shell's output.
  EXPECT_TRUE(sysop_.WaitFor("Sysop DOS Shell Function:\r\n\r\nType EXIT to return to door\r\n"));
  const std::size_t after_shell = sysop_.bytes.size();
  Type(line.master, "a");  // typed while the shell runs
  ASSERT_TRUE(caller_.WaitFor("Thanks for Waiting!"));
  EXPECT_TRUE(caller_.WaitFor("Answer A"));
  // The sysop's screen drawn afresh: the status rows are sent again.
  EXPECT_TRUE(sysop_.WaitFor("Jane Caller", 5.0, after_shell));
  EXPECT_TRUE(sysop_.WaitFor("Connected", 5.0, after_shell));
  Type(line.master, "q");
  EXPECT_EQ(WaitExit(3.0, &sysop_), 0);
}

// Returns just after the tick count passed a multiple of 18, where a door's
// wait wakes for its once-a-second watches: a key typed now reaches a wait
// that does not watch the keyboard only some 0.9 seconds later.
void JustAfterADoorSecond() {
  for (;;) {
    const std::int32_t ticks = TicksForMs(TheClock().NowMs() % 86400000);
    if (ticks % 18 == 1) return;
    usleep(5000);
  }
}

TEST_F(ProgramTest, ControlKeysAtTheSysopsKeyboardAreKeys) {
  // 31 key sequences the keyboard does not know, each in a write of its own
  // (a wake of the wait each), are fewer in a row than take the keyboard for
  // a closed one: the key after them is answered at once, and so is the key
  // after 31 more.
  std::vector<std::string> twice(31, "\x1b[99~");
  twice.push_back("a");
  twice.insert(twice.end(), 31, "\x1b[99~");
  twice.push_back("b");
  struct Case {
    const char* name;
    std::string keys;                 // the prompt's hot keys
    std::vector<std::string> typed;   // each written apart, then "q"
    std::string answer;               // shown before the end, or "" for none
    bool at_once = false;             // each single key answered within half a second
  } cases[] = {
      {"Ctrl-C listed answers the prompt", std::string("\x03Q"), {"\x03"}, "Answer ^C"},
      {"Ctrl-C not listed is dropped", "ABQ", {"\x03" "b"}, "Answer B"},
      {"Ctrl-\\ and Ctrl-Z are dropped too", "ABQ", {"\x1c\x1a" "a"}, "Answer A"},
      {"31 unknown sequences, a key, 31 more, a key", "ABQ", twice, "Answer B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty sysop;
    ASSERT_TRUE(sysop.Open());
    sysop_ = Output();
    StartOnTerminal(sysop, nullptr, c.keys);
    ASSERT_TRUE(sysop_.WaitFor("Your choice?"));
    for (const std::string& typed : c.typed) {
      if (c.at_once && typed.size() == 1) {
        JustAfterADoorSecond();
        const std::size_t from = sysop_.bytes.size();
        Type(sysop.master, typed);
        const std::string answer = "Answer " + std::string(1, static_cast<char>(typed[0] - 32));
        EXPECT_TRUE(sysop_.WaitFor(answer, 0.5, from)) << answer << " late";
        continue;
      }
      Type(sysop.master, typed);
      if (c.typed.size() > 1) sysop_.Drain(20);
    }
    EXPECT_TRUE(sysop_.WaitFor(c.answer));
    Type(sysop.master, "q");
    EXPECT_EQ(WaitExit(3.0, &sysop_), 0);  // not 130, 131 or stopped
  }
}

TEST_F(ProgramTest, AResizeRedrawsTheWholeScreen) {
  Pty sysop;
  ASSERT_TRUE(sysop.Open());
  StartOnTerminal(sysop, nullptr);
  ASSERT_TRUE(sysop_.WaitFor("Your choice?"));
  ASSERT_TRUE(sysop_.WaitFor("Local Mode"));
  sysop_.Drain(100);
  winsize small{10, 40, 0, 0};
  ASSERT_EQ(ioctl(sysop.master, TIOCSWINSZ, &small), 0);  // SIGWINCH to the door
  EXPECT_TRUE(sysop_.WaitFor("Screen cut"));
  sysop_.Drain(100);
  const std::size_t before = sysop_.bytes.size();
  winsize full{25, 80, 0, 0};
  ASSERT_EQ(ioctl(sysop.master, TIOCSWINSZ, &full), 0);
  EXPECT_TRUE(sysop_.WaitFor("Jane Caller", 5.0, before));
  EXPECT_TRUE(sysop_.WaitFor("Local Mode", 5.0, before));
  EXPECT_TRUE(sysop_.WaitFor("Your choice?", 5.0, before));
  Type(sysop.master, "q");
  EXPECT_EQ(WaitExit(3.0, &sysop_), 0);
}


// A caller who streams bytes: the door keeps a serial driver's worth of
// type-ahead and drops the rest, so its memory stays flat, and once the
// stream stops the next key is answered at once.
TEST_F(ProgramTest, AFloodOfKeysKeepsMemoryFlatAndTheNextKeyIsAnsweredAtOnce) {
  StartOnPipes();
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  const long before = ResidentKb(pid_);
  fcntl(caller_in_, F_SETFL, O_NONBLOCK);
  const std::string flood(65536, 'x');
  long long sent = 0;
  for (const auto start = Clock::now(); SecondsSince(start) < 1.5;) {
    const ssize_t n = write(caller_in_, flood.data(), flood.size());
    if (n > 0) sent += n;
    caller_.ReadSome(0);
  }
  const long after = ResidentKb(pid_);
  fcntl(caller_in_, F_SETFL, 0);
  EXPECT_GT(sent, 4 << 20);  // the door took a flood, not a trickle
  EXPECT_LT(after - before, 2048) << "resident " << before << " kB before " << sent
                                  << " bytes of flood, " << after << " kB after";
  const std::size_t from = caller_.bytes.size();
  const auto typed = Clock::now();
  Type(caller_in_, "A");
  ASSERT_TRUE(caller_.WaitFor("Answer A", 1.0, from)) << SecondsSince(typed) << " s";
  Type(caller_in_, "Q");
  EXPECT_EQ(WaitExit(3.0, &caller_), 0);
}

// A caller who reads nothing: once the line takes no more, the door's
// writes still let the inactivity watch end the session, as after a hang-up.
TEST_F(ProgramTest, ACallerWhoNeverReadsIsStillEndedByTheInactivityWatch) {
  // Two seconds of inactivity; the hang-up's DTR drop one tick.
  setenv("DOOR_PROBE_OPTIONS", "3=2,1=1", 1);
  StartOnPipes();
  unsetenv("DOOR_PROBE_OPTIONS");
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
  // From here on nobody reads; a small pipe fills after a few hundred answers.
  fcntl(caller_.fd, F_SETPIPE_SZ, 4096);
  Type(caller_in_, std::string(3000, 'A'));
  const auto start = Clock::now();
  int status = -1;
  // Two seconds idle, the inactivity notice's three, a second to notice it.
  while (status == -1 && SecondsSince(start) < 10) status = WaitExit(0.1);
  EXPECT_EQ(status, 0) << "still running after " << SecondsSince(start) << " s";
  caller_.Drain(50);
  EXPECT_LT(caller_.bytes.size(), 3000u * 10);  // it did stop in a full pipe
}

// The sysop's attach offer is made once output first goes to the caller, so
// that the title never waits for it.  A caller whose line takes nothing from
// the start (a full pipe) does not keep the sysop out of that node.
TEST_F(ProgramTest, TheAttachOfferIsMadeWhileTheFirstSendStalls) {
  TempDir t;
  const std::string attach = t / "attach";
  StartOnPipes(
      "ABQ",
      [](int, int out) {
        // The caller's side of the line full before the door writes a byte.
        fcntl(out, F_SETPIPE_SZ, 4096);
        fcntl(out, F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'x');
        while (write(out, filler.data(), filler.size()) > 0) {
        }
        fcntl(out, F_SETFL, 0);
      },
      [&] {
        setenv("VPH_ATTACH", "on", 1);
        setenv("VPH_ATTACH_DIR", attach.c_str(), 1);
      });
  const std::string socket = AttachSocketPath(attach, "1");
  const auto start = Clock::now();
  struct stat st {};
  while (stat(socket.c_str(), &st) != 0 && SecondsSince(start) < 5) usleep(20000);
  EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "no socket after " << SecondsSince(start) << " s";
  ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the door ended";
  // Once the caller reads, the session goes on as ever.
  ASSERT_TRUE(caller_.WaitFor("Your choice? "));
}

}  // namespace
