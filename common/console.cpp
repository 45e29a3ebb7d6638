// Console output of VPHDRAW and VPHNPC.  The row of the cursor is tracked by
// counting line ends from the last clear, so the status line can be found
// again without asking the terminal where its cursor is.
#include "console.h"

#include <unistd.h>

#include <cstdio>

#include "pc_colours.h"

namespace {

bool g_terminal = false;
int g_row = 1;

void Put(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void CountLines(const std::string& text) {
  for (char c : text) {
    if (c == '\n') ++g_row;
  }
}

std::string MoveTo(int row) { return "\x1b[" + std::to_string(row) + ";1H"; }

}  // namespace

void ConsoleStart() { ConsoleStartForTest(isatty(STDOUT_FILENO) == 1); }

void ConsoleStartForTest(bool terminal) {
  g_terminal = terminal;
  g_row = 1;
}

void ConsoleClear() {
  if (g_terminal) Put("\x1b[0m\x1b[2J\x1b[H");
  g_row = 1;
}

void ConsoleColor(int foreground, int background) {
  if (!g_terminal) return;
  std::string code = "\x1b[0;";
  if (foreground & 8) code += "1;";
  code += '3';
  code += AnsiDigitOfPc(foreground);
  code += ";4";
  code += AnsiDigitOfPc(background);
  code += 'm';
  Put(code);
}

void ConsolePrint(const std::string& text) {
  Put(text);
  CountLines(text);
}

void ConsoleLine(const std::string& text) {
  ConsolePrint(text + "\n");
  std::fflush(stdout);
}

int ConsoleRow() { return g_row; }

void ConsoleStatus(int row, int width, const std::string& text) {
  if (g_terminal) {
    Put(MoveTo(row) + std::string(width, ' ') + "\n" + MoveTo(row) + text + "\n");
    g_row = row + 1;
  } else {
    Put(text + "\n");
    ++g_row;
  }
  std::fflush(stdout);
}

void ConsoleEnd() {
  if (g_terminal) Put("\x1b[0m");
  std::fflush(stdout);
}
