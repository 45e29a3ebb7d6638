// error.log records of passed-over tickets and refused configurations.
#include "draw_log.h"

#include "error.h"
#include "fatal.h"
#include "text.h"

std::string DrawLogRecord(int code, const std::string& detail) {
  std::string record = ErrorLogRecord(Program::kDraw, code);
  const std::string anchor = TextLine("Contact Technical Support");
  std::string::size_type at = record.find(anchor);
  if (at == std::string::npos) return record + TextLine(detail);
  record.insert(at + anchor.size(), TextLine(detail));
  return record;
}

void LogDrawProblem(int code, const std::string& detail) {
  try {
    AppendErrorLog(DrawLogRecord(code, detail));
  } catch (const RunError&) {
    // Nowhere to record it; the screen still showed the progress message.
  }
}
