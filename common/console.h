// Screen output of the two console programs, VPHDRAW and VPHNPC.  On a
// terminal they clear, colour and position with ANSI sequences and rewrite a
// status line in place; when standard output is not a terminal (a scheduled
// run, a log file) every status message is a line of its own and no escape
// sequence is written.
#pragma once

#include <string>

// Decides the form from standard output (a terminal or not); tests may force it.
void ConsoleStart();
void ConsoleStartForTest(bool terminal);

void ConsoleClear();                           // clear, cursor to row 1
void ConsoleColor(int foreground, int background);  // PC colours 0-15
void ConsolePrint(const std::string& text);    // no line end
void ConsoleLine(const std::string& text);     // text and a line end
// The row the cursor stands on (1 = the top row after ConsoleClear).
int ConsoleRow();
// Moves to `row`, writes `width` blanks and ends the line, moves back, writes
// `text` and ends the line.  Not on a terminal: just the text as one line.
void ConsoleStatus(int row, int width, const std::string& text);
// Leaves the terminal in its normal colours (the programs call it on exit).
void ConsoleEnd();
