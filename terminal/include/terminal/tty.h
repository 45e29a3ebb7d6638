// The sysop's terminal on POSIX: the screen model drawn with ncursesw
// (tty_display.cpp) and the terminal's keys decoded (tty_keyboard.cpp).
#pragma once

#include <memory>
#include <string>

#include "terminal/devices.h"

// ncursesw on a terminal given by two descriptors; term null = $TERM.
std::unique_ptr<Display> MakeTerminalDisplay(int in_fd, int out_fd, const char* term = nullptr);
// Why the terminal on the two descriptors cannot be the sysop's console (they
// are no terminal; TERM is unset, unknown to terminfo, or a type that cannot
// place the cursor), with what to set; "" when it can.
std::string TerminalProblem(int in_fd, int out_fd);
// Keys read as raw bytes from a descriptor and decoded.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd);
// True when descriptors 0 and 1 are both a terminal.
bool StdioIsTerminal();
