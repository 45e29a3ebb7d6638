// The drawing run's own screen and start-up steps: the title, reading
// VPH.CFG beside the program file, refusing a roll-over mode that is neither
// "*" nor "+", the short title, the line the progress messages stand under,
// and the two ways the run ends (normally, or through the fatal-error handler).
#pragma once

#include <functional>
#include <string>

#include "error.h"
#include "state.h"

// The exit statuses of a drawing (the README tells the sysop what to do):
constexpr int kExitComplete = 0;       // the drawing is complete
constexpr int kExitEndedEarly = 1;     // ended early, nothing settled twice: run it again
constexpr int kExitSettledSeeLog = 2;  // settled, but error.log records something left
                                       // to the sysop (a missing announcement, a ticket
                                       // that would not go, a payment in doubt)

// One whole run: VPH.CFG of `program_dir`, the drawing lock, the jackpot
// check, the cut-short drawing finished, then the drawing with the numbers
// `draw` gives, the books' files reached through `env` (none: the POSIX
// Env).  Returns the exit status (the fatal-error handler exits).
int DrawingRun(const std::string& program_dir, const std::function<DrawnNumbers()>& draw,
               Env* env = nullptr);

// Clears the console (started by ConsoleStart) and shows the long title
// between empty lines.
void StartScreen();

// "Reading Config File:", VPH.CFG of `program_dir` into g_draw, " Done!".
void ReadDrawConfig(const std::string& program_dir);

// True for "*" and "+".  Otherwise RefuseRolloverMode says what is wrong on
// the screen and in error.log, before anything is drawn or touched, and gives
// the run's exit status.
bool RolloverModeConfigured();
int RefuseRolloverMode();

// "Varek's Wager Den v1.10" in light green, then light cyan for the rest.
void ShowProgramTitle();

// "Drawing Lotto Numbers"; the line below it becomes the progress line.
void StartProgressLine();

// The fatal-error handler's announce-and-end action: the fatal line, exit 1.
[[noreturn]] void AnnounceFatalAndEnd(const RunError& error);

// The normal end: the terminal's colours back, exit status 0 (2 when
// error.log holds something for the sysop).
int EndRun();
