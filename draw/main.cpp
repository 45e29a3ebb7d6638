// VPHDRAW, the drawing utility: one run is one drawing.  It takes no
// arguments and reads no input; the winning numbers come from the kernel's
// random source and nowhere else.
#include <exception>
#include <new>

#include "console.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "ledger.h"
#include "pause.h"
#include "run.h"
#include "scan.h"
#include "secure_digits.h"
#include "state.h"

int main() {
  InstallFatalHandler(Program::kDraw, AnnounceFatalAndEnd);
  try {
    ConsoleStart();
    StartScreen();
    ReadDrawConfig(DoorProgramDir());
    if (!RolloverModeConfigured()) return RefuseRolloverMode();
    ShowProgramTitle();
    Pause(1);
    const DrawnNumbers drawn = DrawSecureNumbers();
    StartProgressLine();
    ScanTickets(drawn);
    SettleJackpot();
  } catch (const RunError& error) {
    FatalError(error);
  } catch (const std::bad_alloc&) {
    FatalError(RunError(kOutOfMemory, "VPHDRAW"));
  } catch (const std::exception& error) {
    FatalError(RunError(kInternalError, error.what()));
  }
  return EndRun();
}
