// VPH, the door program: one run is one player's visit to Varek's booth on
// one node.  The host game starts it with the node number after writing the
// drop file "INFO." + node; the visit ends by writing that file back.
#include <csignal>
#include <exception>
#include <new>
#include <string>

#include "booth.h"
#include "error.h"
#include "fatal.h"
#include "purchase.h"
#include "startup.h"
#include "state.h"

namespace {

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) tail += (i > 1 ? " " : "") + std::string(argv[i]);
  return tail;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails and the sale is undone, instead of
  // the door being killed half-way through the charge.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    ReadStartFiles(CommandTail(argc, argv));
    DeriveCallerSettings();
    CheckDevices();
    EnsurePlayerFile();
    StartDoorLayer();
    ShowTitle();
    UpdatePlayerRecord();
    RecoverOwnSale();
    ShowBooth();
    if (ChoosePurchase() && MayBuy()) Purchase();
    LeaveBooth();
  } catch (const RunError& error) {
    FatalError(error);
  } catch (const std::bad_alloc&) {
    FatalError(RunError(kOutOfMemory, "VPH"));
  } catch (const std::exception& error) {
    FatalError(RunError(kInternalError, error.what()));
  }
}
