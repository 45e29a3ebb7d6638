// error.log records of passed-over tickets and refused configurations.
#include "draw_log.h"

#include "books/env.h"
#include "error.h"
#include "fatal.h"
#include "state.h"

std::string DrawLogRecord(int code, const std::string& detail) {
  return ErrorLogRecord(Program::kDraw, code, detail);
}

void LogDrawProblem(int code, const std::string& detail) {
  // The record is built first and the append passed as a callback, which looks up the environment
  // from the drawing's configuration only when it runs.
  RecordInErrorLog(Program::kDraw, DrawLogRecord(code, detail),
                   [](const std::string& record) { AppendErrorLog(EnvOf(g_draw.config), record); });
}
