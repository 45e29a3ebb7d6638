// Screen steps of VPHDRAW.  On a terminal the console clears, colours and
// rewrites the progress line in place (ANSI); into a pipe or a log every
// message is a line of its own (see console.h).
#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "books/draw_journal.h"
#include "books/jackpot.h"
#include "books/locks.h"
#include "books/sale.h"
#include "console.h"
#include "draw_log.h"
#include "fatal.h"
#include "file_io.h"
#include "history.h"
#include "ledger.h"
#include "pause.h"
#include "records.h"
#include "recovery.h"
#include "scan.h"
#include "state.h"
#include "text.h"

namespace {

constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kBlack = 0;
void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

// A drawing outlives its screen: standard files that are closed are opened
// on /dev/null (so no data file ever gets their numbers), a closed pipe or a
// hang-up neither kills it nor stops it, nor does a file size limit, and
// Ctrl-C or SIGTERM only ask the scan to stop before its next ticket.
void PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  // Past a file size limit a write fails (and is taken back) instead of
  // killing the drawing half-way through a prize's message.
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

// Tells the screen and standard error why nothing was drawn; the run ends early.
int Refuse(const std::string& message) {
  ConsoleLine(message);
  std::fprintf(stderr, "VPHDRAW: %s\n", message.c_str());
  ConsoleEnd();
  return kExitEndedEarly;
}

int RefuseSecondDrawing() {
  const std::string message = "Another VPHDRAW is drawing on " + g_draw.config.data_dir +
                              " right now; this one stopped and touched nothing.";
  LogDrawProblem(kPermissionDenied, "Journal: " + DataFile(g_draw.config, kJournalFile) + "  " + message);
  return Refuse(message);
}

int RefuseToDraw() {
  return Refuse(
      "A ticket of the drawing that was cut short could not be deleted (see error.log); "
      "nothing was drawn.");
}

// A journal that cannot be read: recorded, and nothing is guessed.
int RefuseUnreadable(const std::string& what) {
  LogDrawProblem(kInternalError, what);
  return Refuse(what + "; nothing was drawn (VPHCHECK lists it).");
}

int StoppedBetweenTickets(const DrawingStopped& stop) {
  const std::string message = "Stopped by signal " + TrimmedNumberText(g_stop_signal) +
                              " before the ticket of player " +
                              TrimmedNumberText(stop.next_player) +
                              ": the tickets from there on stay for the next drawing, which "
                              "also settles the jackpot.";
  ConsoleLine(message);
  LogDrawProblem(kInternalError, message);
  RecordDrawing("stopped by signal " + TrimmedNumberText(g_stop_signal) + " before the ticket of player " +
                TrimmedNumberText(stop.next_player));
  ConsoleEnd();
  return kExitEndedEarly;
}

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
  ConsoleLine("VPH.CFG line 11, the roll-over mode, holds " + Quote(mode) +
              ": it must be \"*\" (double the jackpot) or \"+\" (add line 9).");
  ConsoleLine("Nothing was drawn; the tickets and GP.DAT are unchanged.");
  LogDrawProblem(kIllegalFunctionCall,
                 "VPH.CFG line 11: roll-over mode " + Quote(mode) + " is not \"*\" or \"+\"");
  ConsoleEnd();
  return kExitEndedEarly;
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
  std::exit(g_draw.settled || g_draw.needs_sysop ? kExitSettledSeeLog : kExitEndedEarly);
}

int EndRun() {
  ConsoleEnd();
  return g_draw.needs_sysop ? kExitSettledSeeLog : kExitComplete;
}

int DrawingRun(const std::string& program_dir, const std::function<DrawnNumbers()>& draw, Env* env) {
  ResetDrawRun();  // every run starts from a fresh record, whatever ran before it
  CloseJournal();  // and with no journal, nor its end, left over from a run cut short
  PrepareProcess();
  InstallFatalHandler(Program::kDraw, AnnounceFatalAndEnd);
  try {
    ConsoleStart();
    StartScreen();
    ReadDrawConfig(program_dir);
    g_draw.config.env = env;
    if (!RolloverModeConfigured()) return RefuseRolloverMode();
    CheckDrawingConfig(g_draw.config);
    // A damaged jackpot is refused before anything is drawn or touched.
    Step([] { return ReadJackpot(EnvOf(g_draw.config), DataFile(g_draw.config, kJackpotFile)); });
    // One drawing at a time, and none while a sale runs: the sales running
    // now are waited out, and no new one starts until this run ends.
    FileHandle sales_held;
    if (!HoldDrawingLock(EnvOf(g_draw.config), g_draw.config.data_dir, sales_held)) return RefuseSecondDrawing();
    JournalState past;
    if (!OpenJournal(EnvOf(g_draw.config), DataFile(g_draw.config, kJournalFile), past)) return RefuseSecondDrawing();
    if (!past.damage.empty()) return RefuseUnreadable(DataFile(g_draw.config, kJournalFile) + " " + past.damage);
    if (!FinishEarlierDrawing(past)) return RefuseToDraw();
    // A sale that died on some node is completed or undone before its ticket
    // can be scored or its price rolled over.
    const SalesSettled sales = RecoverDeadSales(g_draw.config);
    if (sales.doubts > 0) g_draw.needs_sysop = true;
    if (!sales.refused.empty()) return RefuseUnreadable(sales.refused.front());
    StartJournal();
    ShowProgramTitle();
    Pause(1);
    const DrawnNumbers drawn = draw();
    NoteDrawing(drawn);
    StartProgressLine();
    ScanTickets(drawn);
    JournalNote("SCANNED");
    SettleJackpot();
    RecordDrawing("complete");
    // News owed stays planned in the journal for the next run.
    if (!g_draw.left_over && !g_draw.news_owed) JournalNote("END", true);
  } catch (const DrawingStopped& stop) {
    return StoppedBetweenTickets(stop);
  } catch (const RunError& error) {
    FatalError(error);
  } catch (const std::bad_alloc&) {
    FatalError(RunError(kOutOfMemory, "VPHDRAW"));
  } catch (const std::exception& error) {
    FatalError(RunError(kInternalError, error.what()));
  }
  return EndRun();
}
