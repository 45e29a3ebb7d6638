#include "fatal.h"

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
}

std::string ErrorLogRecord(Program program, int code, const std::string& detail) {
  std::vector<std::string> lines = {
      DateText() + "    " + TimeText(),
      "Error Code: " + NumberText(code) + "   " + ErrorMessage(code),
      "Contact Technical Support",
  };
  if (!detail.empty()) lines.push_back(detail);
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
  return TextLines(lines);
}

void AppendErrorLog(const std::string& record) {
  FileHandle log = OpenFile(kErrorLog, OpenMode::kAppend);
  AppendBytes(log, record);
  log.Close();
}

void FatalError(const RunError& error) {
  if (!g_installed || g_announce == nullptr) {
    std::fprintf(stderr, "%s\n", error.what());
    std::exit(1);
  }
  try {
    AppendErrorLog(ErrorLogRecord(g_program, error.code, error.where));
  } catch (const RunError&) {
    // The log could not be written; the user is still told below.
  }
  g_announce(error);
  std::exit(1);  // an announce action that came back
}
