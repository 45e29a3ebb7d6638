// error.log records of passed-over tickets and refused configurations.
#include "draw_log.h"

#include "error.h"
#include "fatal.h"

std::string DrawLogRecord(int code, const std::string& detail) {
  return ErrorLogRecord(Program::kDraw, code, detail);
}

void LogDrawProblem(int code, const std::string& detail) {
  try {
    AppendErrorLog(DrawLogRecord(code, detail));
  } catch (const RunError&) {
    // Nowhere to record it; the screen still showed the progress message.
  }
}
