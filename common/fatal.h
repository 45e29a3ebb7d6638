// The program-wide fatal-error handler of the door program and the drawing
// utility.  A lock conflict (error 70) is waited out in 2-second pauses and the
// failed step run again; every other error appends a record to error.log,
// tells the user through the program's own announce-and-end action, and ends.
#pragma once

#include <string>
#include <utility>

#include "error.h"
#include "pause.h"

enum class Program { kDoor, kDraw };

// The program's way of showing the fatal-error line and ending; never returns.
using AnnounceAndEnd = void (*)(const RunError& error);

void InstallFatalHandler(Program program, AnnounceAndEnd announce);
bool FatalHandlerInstalled();
void RemoveFatalHandler();  // tests

// Runs `step`; while it fails with error 70 and the handler is installed,
// pauses 2 seconds and runs it again from its beginning.  Other errors pass.
template <class StepFn>
auto Step(StepFn&& step) -> decltype(step()) {
  for (;;) {
    try {
      return step();
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied || !FatalHandlerInstalled()) throw;
    }
    Pause(2);
  }
}

// The record the program appends to error.log for a code, lines ended by CR
// LF.  A non-empty `detail` (the file or step that failed) stands as one more
// line right after "Contact Technical Support".
std::string ErrorLogRecord(Program program, int code, const std::string& detail = "");

// Appends a record (lines already ended by CR LF) to error.log in the current
// directory, in one write between one open and one close.
void AppendErrorLog(const std::string& record);

// Logs the error with the file it names (a failure to log is passed over), then hands it to the
// installed announce-and-end action.  Without a handler it prints the error's
// text on standard error and exits with status 1.
[[noreturn]] void FatalError(const RunError& error);
