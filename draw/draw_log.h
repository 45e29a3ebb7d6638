// Records of the drawing utility in error.log beyond the fatal-error handler's
// own: a bad ticket that was passed over, a configuration refused at start.
// Each is the handler's record for the code with one more line after its
// designed ones, saying what was met.
#pragma once

#include <string>

// The record for `code` with `detail` as its last line (CR LF line ends).
std::string DrawLogRecord(int code, const std::string& detail);

// Appends that record; a log that cannot be written gets the record on
// standard error instead, as the fatal-error handler does, and the drawing
// goes on.
void LogDrawProblem(int code, const std::string& detail);
