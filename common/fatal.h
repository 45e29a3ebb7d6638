// The program-wide fatal-error handler of the door program and the drawing
// utility.  A lock conflict (error 70) is waited out in 2-second pauses and the
// failed step run again; every other error appends a record to error.log,
// tells the user through the program's own announce-and-end action, and ends.
#pragma once

#include <functional>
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
// Words the handler's records add to the failed file's line, so that the
// sysop knows whose run failed (the door: "Player: 5").
void SetFatalContext(const std::string& context);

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
// LF: the program's designed lines (four for the door, up to five for the
// drawing), then a non-empty `detail` (the file or step that failed) as one
// more line after them.
std::string ErrorLogRecord(Program program, int code, const std::string& detail = "");

// Appends a record (lines already ended by CR LF) to error.log in the current
// directory, in one write between one open and one close.
void AppendErrorLog(const std::string& record);

// The same, never failing: when error.log cannot be written (a full disk, a
// directory the program may not write), the drawing says so on standard
// error with the record itself, so the sysop still reads what happened.  The
// door says nothing there: its standard files may be the caller's line.
void RecordInErrorLog(Program program, const std::string& record);
// ... with `append` writing it (AppendErrorLog's work through another way
// to the file, the books' Env).
void RecordInErrorLog(Program program, const std::string& record,
                      const std::function<void(const std::string&)>& append);

// Records the error with the file it names and the context, then hands it to the installed
// announce-and-end action.  Without a handler (the door's start-up) it prints
// the program's name and the error's text on standard error and exits with
// status 1.
[[noreturn]] void FatalError(const RunError& error);
