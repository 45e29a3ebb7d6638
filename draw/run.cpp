// Screen steps of VPHDRAW.  On a terminal the console clears, colours and
// rewrites the progress line in place (ANSI); into a pipe or a log every
// message is a line of its own (see console.h).
#include "run.h"

#include <cstdlib>

#include "console.h"
#include "draw_log.h"
#include "fatal.h"
#include "ledger.h"
#include "records.h"
#include "state.h"

namespace {

constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kBlack = 0;
constexpr int kExitFailed = 1;
constexpr int kExitDone = 0;

}  // namespace

void StartScreen() {
  ConsoleClear();
  ConsoleLine("");
  ConsoleLine("Varek's Wager Den  Lotto Drawing Utility  v1.10");
  ConsoleLine("");
}

void ReadDrawConfig(const std::string& program_dir) {
  ConsolePrint("Reading Config File:");
  const std::string path = program_dir + kConfigFile;
  g_draw.config = Step([&] { return ReadConfig(path); });
  ConsoleLine(" Done!");
}

bool RolloverModeConfigured() { return RolloverModeAllowed(g_draw.config.rollover_mode); }

int RefuseRolloverMode() {
  const std::string& mode = g_draw.config.rollover_mode;
  ConsoleLine("VPH.CFG line 11, the roll-over mode, holds \"" + mode +
              "\": it must be \"*\" (double the jackpot) or \"+\" (add line 9).");
  ConsoleLine("Nothing was drawn; the tickets and GP.DAT are unchanged.");
  LogDrawProblem(kIllegalFunctionCall,
                 "VPH.CFG line 11: roll-over mode \"" + mode + "\" is not \"*\" or \"+\"");
  ConsoleEnd();
  return kExitFailed;
}

void ShowProgramTitle() {
  ConsoleColor(kLightGreen, kBlack);
  ConsoleLine("Varek's Wager Den v1.10");
  ConsoleColor(kLightCyan, kBlack);
}

void StartProgressLine() {
  ConsoleLine("Drawing Lotto Numbers");
  g_draw.progress_row = ConsoleRow();
}

void AnnounceFatalAndEnd(const RunError&) {
  ConsoleLine("An Fatal Error has occured Contact Sysop");
  ConsoleEnd();
  std::exit(kExitFailed);
}

int EndRun() {
  ConsoleEnd();
  return kExitDone;
}
