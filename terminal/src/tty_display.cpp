// The sysop's terminal on POSIX: the 80 x 25 screen model drawn with
// ncursesw (code page 437 shown as Unicode, the 16 PC colours on the
// terminal's colours, bright as colours 8-15 or A_BOLD, blink as A_BLINK);
// its keys are tty_keyboard.cpp's.  The terminal is in raw mode while the door owns it: Ctrl-C, Ctrl-\ and Ctrl-Z
// are keys.  A guard gives the terminal back on every way out: Close, the
// destructor at exit, and fatal signals (endwin, then the signal is raised
// again); a signal someone else already catches (the session's SIGTERM,
// SIGHUP, SIGINT, SIGQUIT) is left to that handler.  A resize redraws every
// cell; on a terminal smaller than 80 x 25 the last line tells the sysop that
// the screen is cut, for as long as it is.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <curses.h>

#include "terminal/tty.h"

#include "terminal/cp437.h"
#include "terminal/crash_restore.h"
#include "terminal/screen.h"

namespace {

// ---- The guard: terminal modes and fatal signals ---------------------------

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// State the signal handler reads; set only while a guard is active.
volatile sig_atomic_t g_curses_active = 0;
int g_guard_fd = -1;
termios g_guard_termios;
bool g_guard_termios_valid = false;
struct sigaction g_old_actions[kSignalCount];
bool g_installed[kSignalCount];

void RestoreSignals() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
    g_installed[i] = false;
  }
}

// Gives the terminal back, then lets the signal do what it would have done.
extern "C" void OnFatalSignal(int sig) {
  if (g_curses_active) endwin();
  g_curses_active = 0;
  if (g_guard_termios_valid) tcsetattr(g_guard_fd, TCSANOW, &g_guard_termios);
  for (int i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig && g_installed[i]) {
      sigaction(sig, &g_old_actions[i], nullptr);
      g_installed[i] = false;
    }
  }
  raise(sig);
}

// Saves the terminal's modes and, while it lives, restores them on a fatal
// signal; its destructor restores them and the signal dispositions.  The
// dispositions it saves are those from before curses installed its own.
class TtyGuard {
 public:
  explicit TtyGuard(int fd) {
    g_guard_fd = fd;
    g_guard_termios_valid = tcgetattr(fd, &g_guard_termios) == 0;
    if (g_guard_termios_valid) CrashRestoreRegister(fd, g_guard_termios);
    for (int i = 0; i < kSignalCount; ++i) {
      g_installed[i] = false;
      sigaction(kFatalSignals[i], nullptr, &g_old_actions[i]);
    }
  }
  ~TtyGuard() {
    if (g_curses_active) endwin();
    g_curses_active = 0;
    if (g_guard_termios_valid) tcsetattr(g_guard_fd, TCSANOW, &g_guard_termios);
    RestoreSignals();
    if (g_guard_termios_valid) CrashRestoreForget(g_guard_fd);
    g_guard_termios_valid = false;
  }
  TtyGuard(const TtyGuard&) = delete;
  TtyGuard& operator=(const TtyGuard&) = delete;

  // Called once curses is up: our handlers replace the ones it installed.
  // A signal that was ignored or had a handler of its own before keeps it.
  void CatchSignals() {
    g_curses_active = 1;
    for (int i = 0; i < kSignalCount; ++i) {
      if (g_old_actions[i].sa_handler != SIG_DFL) continue;
      struct sigaction action = {};
      action.sa_handler = OnFatalSignal;
      sigemptyset(&action.sa_mask);
      sigaction(kFatalSignals[i], &action, nullptr);
      g_installed[i] = true;
    }
  }
};

// ---- The display -----------------------------------------------------------

// curses colour of PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, grey).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool LocaleChosen() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// What a non-Unicode terminal shows for a byte: ASCII as itself, line and
// block graphics from the terminal's alternate character set, the rest '?'.
chtype FallbackGlyph(std::uint8_t byte) {
  if (byte >= 32 && byte < 127) return byte;
  switch (byte) {
    case 0: return ' ';
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return ACS_BLOCK;
    case 0xFE: case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    case 0x1A: case 0x10: return ACS_RARROW;
    case 0x1B: case 0x11: return ACS_LARROW;
    case 0xF3: return ACS_LEQUAL;
    case 0xF2: return ACS_GEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    case 0xFF: return ' ';
    default: return '?';
  }
}

class TerminalDisplay : public Display {
 public:
  TerminalDisplay(int in_fd, int out_fd, const char* term)
      : in_fd_(in_fd), out_fd_(out_fd), term_(term != nullptr ? term : "") {}

  ~TerminalDisplay() override {
    Close();
    if (screen_ != nullptr) {
      SCREEN* previous = set_term(screen_);
      delscreen(screen_);
      if (previous != nullptr && previous != screen_) set_term(previous);
      screen_ = nullptr;
    }
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
    if (locale_set_) std::setlocale(LC_CTYPE, old_locale_.c_str());
  }

  bool Open() override {
    if (open_) return true;
    if (!isatty(in_fd_) || !isatty(out_fd_)) return false;
    guard_ = std::make_unique<TtyGuard>(in_fd_);
    if (screen_ == nullptr) {
      if (!locale_set_) {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        old_locale_ = old != nullptr ? old : "C";
        std::setlocale(LC_CTYPE, "");
        // Terminals today speak UTF-8; without any locale chosen, assume it.
        if (!LocaleIsUtf8() && !LocaleChosen()) std::setlocale(LC_CTYPE, "C.UTF-8");
        locale_set_ = true;
      }
      utf8_ = LocaleIsUtf8();
      int in = dup(in_fd_);
      int out = dup(out_fd_);
      in_ = in >= 0 ? fdopen(in, "r") : nullptr;
      out_ = out >= 0 ? fdopen(out, "w") : nullptr;
      if (in_ == nullptr || out_ == nullptr) {
        if (in_ == nullptr && in >= 0) close(in);
        if (out_ == nullptr && out >= 0) close(out);
        Abandon();
        return false;
      }
      screen_ = newterm(term_.empty() ? nullptr : term_.c_str(), out_, in_);
      if (screen_ == nullptr) {
        Abandon();
        return false;
      }
      set_term(screen_);
      SetUpColours();
    } else {
      set_term(screen_);
      clearok(curscr, TRUE);
    }
    raw();  // no signals, no flow control from the keyboard: every key is a key
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    guard_->CatchSignals();
    shadow_valid_ = false;
    cut_told_ = false;
    open_ = true;
    return true;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    set_term(screen_);
    guard_.reset();  // endwin, then termios and signal dispositions as they were
  }

  bool Monochrome() override { return monochrome_; }

  void Show(const LocalScreen& screen) override {
    if (!open_) return;
    set_term(screen_);
    const int rows = LINES < kScreenRows ? LINES : kScreenRows;
    const int columns = COLS < kScreenColumns ? COLS : kScreenColumns;
    // On a terminal smaller than the grid its last line is the notice's for
    // as long as the terminal stays small: no cell is drawn over it.
    const bool cut = LINES < kScreenRows || COLS < kScreenColumns;
    const int notice_row = cut ? LINES - 1 : -1;
    bool changed = false;
    for (int r = 0; r < rows; ++r) {
      if (r == notice_row) continue;
      for (int c = 0; c < columns; ++c) {
        const Cell& cell = screen.cells[r][c];
        if (shadow_valid_ && shadow_[r][c] == cell) continue;
        Draw(r, c, cell);
        shadow_[r][c] = cell;
        changed = true;
      }
    }
    shadow_valid_ = true;
    if (cut && !cut_told_) {
      TellCut();
      changed = true;
    }
    if (!cut) cut_told_ = false;
    int y = screen.y - 1;
    int x = screen.x - 1;
    if (y >= rows) y = rows - 1;
    if (x >= columns) x = columns - 1;
    if (y < 0) y = 0;
    if (x < 0) x = 0;
    if (!changed && y == cursor_y_ && x == cursor_x_) return;
    wmove(stdscr, y, x);
    cursor_y_ = y;
    cursor_x_ = x;
    wnoutrefresh(stdscr);
    doupdate();
  }

  void Redraw(const LocalScreen& screen) override {
    if (!open_) return;
    set_term(screen_);
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      resizeterm(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
    shadow_valid_ = false;
    cut_told_ = false;
    cursor_y_ = cursor_x_ = -1;
    Show(screen);
  }

 private:
  void Abandon() { guard_.reset(); }

  // The notice on the last line of a terminal smaller than the grid.
  void TellCut() {
    cut_told_ = true;
    std::string notice = "Screen cut: the door needs 80 x 25, this terminal has " +
                         std::to_string(COLS) + " x " + std::to_string(LINES);
    if (static_cast<int>(notice.size()) > COLS) notice.resize(static_cast<std::size_t>(COLS));
    notice.resize(static_cast<std::size_t>(COLS), ' ');
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, LINES - 1, 0, notice.c_str(), COLS);
    wattrset(stdscr, A_NORMAL);
  }

  void SetUpColours() {
    monochrome_ = true;
    colours16_ = false;
    swap_pair0_ = false;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      colours16_ = true;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(bg * 16 + fg + 1),
                    static_cast<short>(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      // With only 64 pairs, pair 0 (grey on black) stands in for its combination.
      swap_pair0_ = COLOR_PAIRS < 65;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
          int pair = Pair8(fg, bg);
          if (pair != 0) init_pair(static_cast<short>(pair), kCursesColour[fg], kCursesColour[bg]);
        }
    } else {
      return;
    }
    monochrome_ = false;
  }

  int Pair8(int fg, int bg) const {
    int index = bg * 8 + fg;
    if (!swap_pair0_) return index + 1;
    if (index == 7) return 0;
    if (index == 0) return 7;
    return index;
  }

  void Draw(int row, int column, const Cell& cell) {
    const int fg = cell.attr & 15;
    const int bg = (cell.attr >> 4) & 7;
    attr_t attrs = A_NORMAL;
    int pair = 0;
    if (monochrome_) {
      if (fg & 8) attrs |= A_BOLD;
      if (bg != 0) attrs |= A_REVERSE;
    } else if (colours16_) {
      pair = bg * 16 + fg + 1;
    } else {
      pair = Pair8(fg & 7, bg);
      if (fg & 8) attrs |= A_BOLD;
    }
    if (cell.attr & 0x80) attrs |= A_BLINK;
    if (utf8_) {
      wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
      cchar_t glyph;
      setcchar(&glyph, text, attrs, static_cast<short>(pair), nullptr);
      mvwadd_wch(stdscr, row, column, &glyph);
    } else {
      mvwaddch(stdscr, row, column, FallbackGlyph(cell.ch) | attrs | COLOR_PAIR(pair));
    }
  }

  int in_fd_;
  int out_fd_;
  std::string term_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::unique_ptr<TtyGuard> guard_;
  bool open_ = false;
  bool locale_set_ = false;
  std::string old_locale_;
  bool utf8_ = false;
  bool monochrome_ = true;
  bool colours16_ = false;
  bool swap_pair0_ = false;
  Cell shadow_[kScreenRows][kScreenColumns];
  bool shadow_valid_ = false;  // false: every cell is drawn at the next Show
  bool cut_told_ = false;      // the notice of a small terminal stands on its last line
  int cursor_y_ = -1;
  int cursor_x_ = -1;
};

}  // namespace

std::unique_ptr<Display> MakeTerminalDisplay(int in_fd, int out_fd, const char* term) {
  return std::make_unique<TerminalDisplay>(in_fd, out_fd, term);
}

bool StdioIsTerminal() { return isatty(0) == 1 && isatty(1) == 1; }

// term.h comes last: its capability macros (columns, lines, ...) would
// otherwise stand for names used above.
#include <term.h>

std::string TerminalProblem(int in_fd, int out_fd) {
  const std::string example = "set TERM to this terminal's type, for example TERM=xterm-256color";
  if (isatty(in_fd) != 1 || isatty(out_fd) != 1)
    return "standard input and output are not a terminal, and the sysop's screen needs one";
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM is not set: " + example;
  const std::string named = std::string("TERM=") + term;
  int error = 0;
  if (setupterm(term, out_fd, &error) != OK) {
    if (error == -1) return "no terminfo database holds " + named + ": install ncurses-base, or " + example;
    return named + " is a terminal type this system does not know: " + example +
           ", or install its terminfo entry";
  }
  char* place = tigetstr("cup");
  const bool places = place != nullptr && place != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!places) return named + " cannot place the cursor: " + example;
  return "";
}
