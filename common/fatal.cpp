/*
 * Turns a run-time error into a log record, a message to the user and the program's end, using
 * state that one installation sets for the whole process. FatalError joins the failed place and
 * the context, has the record built and appended, and only then calls the announce action, since
 * that is not expected to return. Installing also switches on the retry in Step, which asks
 * FatalHandlerInstalled.
 */
#include "fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "file_io.h"
#include "records.h"
#include "text.h"

namespace {

bool g_installed = false;
Program g_program = Program::kDraw;
AnnounceAndEnd g_announce = nullptr;
std::string g_context;

}  // namespace

void InstallFatalHandler(Program program, AnnounceAndEnd announce) {
  g_program = program;
  g_announce = announce;
  g_installed = true;
}

bool FatalHandlerInstalled() { return g_installed; }

void RemoveFatalHandler() {
  g_installed = false;
  g_announce = nullptr;
  g_context.clear();
}

void SetFatalContext(const std::string& context) { g_context = context; }

std::string ErrorLogRecord(Program program, int code, const std::string& detail) {
  std::vector<std::string> lines = {
      DateText() + "    " + TimeText(),
      "Error Code: " + NumberText(code) + "   " + ErrorMessage(code),
      "Contact Technical Support",
  };
  // The code picks the drawing's closing lines: 422 gives a blank and then the name, 70 the name
  // and then a blank, 16 the blank alone.
  if (program == Program::kDoor) {
    lines.push_back(" ");
  } else if (code == 1 || code == 2 || code == 3 || code == 4 || code == 422) {
    lines.push_back(" ");
    lines.push_back("Program: VPHDRAW");
  } else if (code == 16) {
    lines.push_back(" ");
  } else {
    lines.push_back("Program: VPHDRAW");
    lines.push_back(" ");
  }
  if (!detail.empty()) lines.push_back(detail);
  return TextLines(lines);
}

void AppendErrorLog(const std::string& record) {
  FileHandle log = OpenFile(kErrorLog, OpenMode::kAppend);
  AppendBytes(log, record);
  // Closed explicitly because the destructor drops a failed close, while Close throws it on to
  // RecordInErrorLog.
  log.Close();
}

void RecordInErrorLog(Program program, const std::string& record) {
  RecordInErrorLog(program, record, AppendErrorLog);
}

void RecordInErrorLog(Program program, const std::string& record,
                      const std::function<void(const std::string&)>& append) {
  try {
    append(record);
  } catch (const RunError& error) {
    if (program == Program::kDoor) return;  // its standard files may be the caller's line
    std::string lines;
    for (char c : record) {
      if (c != '\r') lines += c;
    }
    std::fprintf(stderr, "VPHDRAW: %s: this record could not be written there:\n%s", error.what(),
                 lines.c_str());
    std::fflush(stderr);
  }
}

void FatalError(const RunError& error) {
  if (!g_installed || g_announce == nullptr) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
    std::exit(1);
  }
  std::string detail = error.where;
  // Two blanks part the texts: "GP.DAT" and "Player: 5" become "GP.DAT  Player: 5"; without a
  // place the context stands alone.
  if (!g_context.empty()) detail += (detail.empty() ? "" : "  ") + g_context;
  RecordInErrorLog(g_program, ErrorLogRecord(g_program, error.code, detail));
  g_announce(error);
  std::exit(1);  // an announce action that came back
}
