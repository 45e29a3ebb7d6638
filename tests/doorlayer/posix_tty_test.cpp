// The sysop's terminal on a pty: the grid drawn by ncursesw with only the
// changed cells sent, the terminal's modes given back on close and on fatal
// signals, code page 437 shown as Unicode, and keys decoded from raw bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/screen.h"
#include "platform.h"

// ncurses keeps the block it allocates for a terminal type it cannot find
// (new_prescr in libtinfo); that is the library's, not a leak of the layer.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }

namespace {

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Cp437, EveryByteHasItsGlyph) {
  struct Case {
    std::uint8_t byte;
    char32_t unicode;
  } cases[] = {
      {0x00, U' '},     {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
      {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {' ', U' '},      {'A', U'A'},
      {'~', U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9C, U'\u00A3'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'},
      {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode);
  }
  // Every byte shows as something printable, and no two bytes above 0 alike.
  std::vector<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_GE(u, U' ') << b;
    for (char32_t s : seen) EXPECT_NE(s, u) << b;
    seen.push_back(u);
  }
}

// ---- Keys ------------------------------------------------------------------

TEST(TerminalKeyboard, DecodesRawBytesIntoPcKeys) {
  struct Key {
    int ch, scan;
    bool alt;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"letter", "a", {{'a', 0, false}}},
      {"Enter", "\r", {{13, 0, false}}},
      {"DEL is Backspace", "\x7f", {{8, 0, false}}},
      {"Alt-X", "\x1bx", {{0, 45, true}}},
      {"Alt-R with shift", "\x1bR", {{0, 19, true}}},
      {"Alt-H Alt-J Alt-C", "\x1bh\x1bj\x1b" "c", {{0, 35, true}, {0, 36, true}, {0, 46, true}}},
      {"Alt-minus", "\x1b-", {{0, 130, true}}},
      {"Alt-equals", "\x1b=", {{0, 131, true}}},
      {"Alt-1", "\x1b" "1", {{0, 120, true}}},
      {"up", "\x1b[A", {{0, 72, false}}},
      {"down (application mode)", "\x1bOB", {{0, 80, false}}},
      {"right left", "\x1b[C\x1b[D", {{0, 77, false}, {0, 75, false}}},
      {"Home End", "\x1b[H\x1b[4~", {{0, 71, false}, {0, 79, false}}},
      {"PgUp PgDn", "\x1b[5~\x1b[6~", {{0, 73, false}, {0, 81, false}}},
      {"Ins Del", "\x1b[2~\x1b[3~", {{0, 82, false}, {0, 83, false}}},
      {"F1 F4", "\x1bOP\x1bOS", {{0, 59, false}, {0, 62, false}}},
      {"F5 F10", "\x1b[15~\x1b[21~", {{0, 63, false}, {0, 68, false}}},
      {"Linux console F1", "\x1b[[A", {{0, 59, false}}},
      {"Ctrl-up", "\x1b[1;5A", {{0, 72, false}}},
      {"unknown sequence dropped", "\x1b[99~z", {{'z', 0, false}}},
      {"mixed", "ab\x1b[Bc", {{'a', 0, false}, {'b', 0, false}, {0, 80, false}, {'c', 0, false}}},
      {"lone Escape", "\x1b", {{27, 0, false}}},
      {"Escape Escape", "\x1b\x1b", {{27, 0, false}, {27, 0, false}}},
      {"Escape then a key without Alt code", "\x1b\t", {{27, 0, false}, {9, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    auto keyboard = MakeTerminalKeyboard(fd[0]);
    EXPECT_FALSE(keyboard->KeyWaiting());
    ASSERT_EQ(write(fd[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    for (const Key& expected : c.keys) {
      ASSERT_TRUE(keyboard->KeyWaiting());
      LocalKey peeked;
      ASSERT_TRUE(keyboard->PeekKey(peeked));
      LocalKey key = keyboard->ReadKey();
      EXPECT_EQ(peeked.ch, key.ch);
      EXPECT_EQ(peeked.scan, key.scan);
      EXPECT_EQ(key.ch, expected.ch);
      EXPECT_EQ(key.scan, expected.scan);
      EXPECT_EQ(key.alt, expected.alt);
    }
    EXPECT_FALSE(keyboard->KeyWaiting());
    LocalKey none = keyboard->ReadKey();
    EXPECT_EQ(none.ch, 0);
    EXPECT_EQ(none.scan, 0);
    close(fd[0]);
    close(fd[1]);
  }
}

// Follows the cursor through terminal output: CUP, VPA, HPA, CUU/CUD/CUF/CUB,
// BS, CR, LF and printed characters (one column each, UTF-8 counted once).
void TrackCursor(const std::string& out, int& row, int& column) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t j = i + 2;
      std::vector<int> params{0};
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?')) {
        if (out[j] == ';') params.push_back(0);
        else if (out[j] != '?') params.back() = params.back() * 10 + (out[j] - '0');
        ++j;
      }
      if (j >= out.size()) break;
      const int n = params[0] == 0 ? 1 : params[0];
      switch (out[j]) {
        case 'H': row = n; column = params.size() > 1 && params[1] ? params[1] : 1; break;
        case 'd': row = n; break;
        case 'G': case '`': column = n; break;
        case 'A': row -= n; break;
        case 'B': row += n; break;
        case 'C': column += n; break;
        case 'D': column -= n; break;
        default: break;
      }
      i = j;
    } else if (c == 0x1b) {
      ++i;  // a two-byte escape: no cursor motion of interest
    } else if (c == '\b') {
      --column;
    } else if (c == '\r') {
      column = 1;
    } else if (c == '\n') {
      ++row;
    } else if (c >= 0x20 && (c < 0x80 || c >= 0xC0)) {
      ++column;
    }
  }
}

// ---- The display on a pty --------------------------------------------------

// A pty (80 x 25 unless told) whose master side is drained into `output` by a thread.
class PtyTerminal {
 public:
  explicit PtyTerminal(unsigned short rows = 25, unsigned short columns = 80) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ok_ = openpty(&master_, &slave_, nullptr, nullptr, &size) == 0;
    if (ok_) tcgetattr(slave_, &initial_);
  }
  ~PtyTerminal() {
    StopDraining();
    if (ok_) {
      close(master_);
      close(slave_);
    }
  }
  bool ok() const { return ok_; }
  int slave() const { return slave_; }
  const termios& initial() const { return initial_; }

  void StartDraining() {
    stop_ = false;
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  void StopDraining() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  // What the terminal received since the last call, once it has gone quiet.
  std::string TakeOutput() {
    std::size_t size = static_cast<std::size_t>(-1);
    for (int i = 0; i < 100; ++i) {
      usleep(5000);
      std::lock_guard<std::mutex> lock(mutex_);
      if (output_.size() == size) break;
      size = output_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
  }

 private:
  bool ok_ = false;
  int master_ = -1;
  int slave_ = -1;
  termios initial_{};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

class TerminalDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* lc_all = getenv("LC_ALL");
    saved_lc_all_ = lc_all != nullptr ? lc_all : "";
    had_lc_all_ = lc_all != nullptr;
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_TRUE(pty_.ok());
    LocalScreenStart(25);
    LocalSetFlags(false, false);
    LocalClearConsole();
  }
  void TearDown() override {
    if (had_lc_all_) {
      setenv("LC_ALL", saved_lc_all_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

  PtyTerminal pty_;
  std::string saved_lc_all_;
  bool had_lc_all_ = false;
};

TEST_F(TerminalDisplayTest, DrawsTheGridThenOnlyWhatChanged) {
  pty_.StartDraining();
  auto display = MakeTerminalDisplay(pty_.slave(), pty_.slave(), "xterm-256color");
  ASSERT_TRUE(display->Open());
  EXPECT_FALSE(display->Monochrome());

  const char first[] = "\x1b[1;33;44m\xc9\xcd\xbb\x1b[0m \x01 Hi\xb0";
  LocalFeed(first, sizeof first - 1);
  display->Show(LocalScreenView());
  std::string drawn = pty_.TakeOutput();
  EXPECT_NE(drawn.find(Utf8(U'\u2554') + Utf8(U'\u2550') + Utf8(U'\u2557')), std::string::npos);
  EXPECT_NE(drawn.find(Utf8(U'\u263A')), std::string::npos);
  EXPECT_NE(drawn.find(Utf8(U'\u2591')), std::string::npos);

  // Nothing changed: nothing is sent.
  display->Show(LocalScreenView());
  EXPECT_EQ(pty_.TakeOutput(), "");

  // One cell and the cursor: a short update carrying the new glyph.
  LocalFeed("\xdb", 1);
  display->Show(LocalScreenView());
  std::string update = pty_.TakeOutput();
  EXPECT_NE(update.find(Utf8(U'\u2588')), std::string::npos);
  EXPECT_LT(update.size(), 40u) << update;

  // Only the cursor moves: it goes where the emulator has it.
  ASSERT_EQ(LocalScreenView().x, 11);
  LocalSetCursor(5, 10);
  display->Show(LocalScreenView());
  int row = 1, column = 11;
  TrackCursor(pty_.TakeOutput(), row, column);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(column, 10);
  LocalSetCursor(20, 70);
  display->Show(LocalScreenView());
  TrackCursor(pty_.TakeOutput(), row, column);
  EXPECT_EQ(row, 20);
  EXPECT_EQ(column, 70);

  display->Close();
  pty_.StopDraining();
}

// 80 x 24, the classic terminal: the notice takes the last line, where the
// first status row would be, and the door's changes to that row (the status
// text set after start-up) never write over it.
TEST_F(TerminalDisplayTest, TheScreenCutNoticeStaysReadableOnA24RowTerminal) {
  PtyTerminal small(24, 80);
  ASSERT_TRUE(small.ok());
  small.StartDraining();
  auto display = MakeTerminalDisplay(small.slave(), small.slave(), "xterm-256color");
  ASSERT_TRUE(display->Open());
  StatusWrite("Varek's Wager Den v1.10", 24, 1, 27);
  LocalFeed("booth", 5);
  display->Show(LocalScreenView());
  const std::string first = small.TakeOutput();
  EXPECT_NE(first.find("Screen cut: the door needs 80 x 25, this terminal has 80 x 24"),
            std::string::npos) << first;
  EXPECT_EQ(first.find("v1.10"), std::string::npos);

  StatusWrite("Varek's Wager Den      ", 24, 1, 27);
  display->Show(LocalScreenView());
  EXPECT_EQ(small.TakeOutput(), "");  // nothing drawn over the notice

  // After a shell the display is opened again: the notice is back.
  display->Close();
  small.TakeOutput();
  ASSERT_TRUE(display->Open());
  display->Show(LocalScreenView());
  EXPECT_NE(small.TakeOutput().find("Screen cut"), std::string::npos);
  display->Close();
  small.StopDraining();
}

TEST_F(TerminalDisplayTest, CloseGivesTheTerminalBackAndOpenTakesItAgain) {
  pty_.StartDraining();
  auto display = MakeTerminalDisplay(pty_.slave(), pty_.slave(), "xterm-256color");
  ASSERT_TRUE(display->Open());
  termios during;
  ASSERT_EQ(tcgetattr(pty_.slave(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  LocalFeed("abc", 3);
  display->Show(LocalScreenView());
  display->Close();
  termios after;
  ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
  EXPECT_TRUE(SameModes(after, pty_.initial()));
  pty_.TakeOutput();

  // After a shell, everything is drawn afresh.
  ASSERT_TRUE(display->Open());
  display->Show(LocalScreenView());
  EXPECT_NE(pty_.TakeOutput().find("abc"), std::string::npos);
  display.reset();  // the destructor gives it back too
  ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
  EXPECT_TRUE(SameModes(after, pty_.initial()));
  pty_.StopDraining();
}

TEST_F(TerminalDisplayTest, ColoursOfTheTerminal) {
  pty_.StartDraining();
  struct Case {
    const char* term;
    bool monochrome;
  } cases[] = {{"xterm-256color", false}, {"xterm", false}, {"xterm-mono", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    auto display = MakeTerminalDisplay(pty_.slave(), pty_.slave(), c.term);
    ASSERT_TRUE(display->Open());
    EXPECT_EQ(display->Monochrome(), c.monochrome);
    LocalFeed("\x1b[1;31;47mx", 11);
    display->Show(LocalScreenView());
    display.reset();
  }
  pty_.StopDraining();
}

TEST_F(TerminalDisplayTest, UnknownTerminalOrNoTerminalIsRefused) {
  auto unknown = MakeTerminalDisplay(pty_.slave(), pty_.slave(), "no-such-terminal-type");
  EXPECT_FALSE(unknown->Open());
  termios after;
  ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
  EXPECT_TRUE(SameModes(after, pty_.initial()));

  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  auto piped = MakeTerminalDisplay(fd[0], fd[1], "xterm");
  EXPECT_FALSE(piped->Open());
  close(fd[0]);
  close(fd[1]);
}

// In a child: opens the display on the pty, checks it is raw, raises sig.
void OpenThenRaise(int slave, int sig) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  auto display = MakeTerminalDisplay(slave, slave, "xterm");
  if (!display->Open()) _exit(3);
  termios raw;
  tcgetattr(slave, &raw);
  if (raw.c_lflag & ICANON) _exit(4);
  raise(sig);
  _exit(5);
}

// A fatal signal while the display is open: the terminal gets its modes back
// and the signal still ends the program.
TEST_F(TerminalDisplayTest, FatalSignalsGiveTheTerminalBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer takes SIGSEGV for itself and ends the program its own way.
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGILL};
#else
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV};
#endif
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(OpenThenRaise(pty_.slave(), sig), ::testing::KilledBySignal(sig), "");
    termios after;
    ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
    EXPECT_TRUE(SameModes(after, pty_.initial()));
  }
}

}  // namespace
