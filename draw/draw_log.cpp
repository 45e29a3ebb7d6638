// error.log records of passed-over tickets and refused configurations.
#include "draw_log.h"

#include "error.h"
#include "fatal.h"

std::string DrawLogRecord(int code, const std::string& detail) {
  return ErrorLogRecord(Program::kDraw, code, detail);
}

void LogDrawProblem(int code, const std::string& detail) {
  RecordInErrorLog(Program::kDraw, DrawLogRecord(code, detail));
}
