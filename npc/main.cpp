// VPHNPC: gives the non-player characters tickets for the next drawing.  Run
// it in the add-on's data directory before each drawing.
#include <csignal>
#include <cstdio>
#include <exception>

#include "console.h"
#include "npc_run.h"

int main() {
  // Past a file size limit a ticket fails (and its hidden file goes) instead
  // of the run being killed half-way through it.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    ConsoleStart();
    return NpcRun();
  } catch (const std::exception& error) {
    ConsoleEnd();
    std::fprintf(stderr, "VPHNPC: %s\n", error.what());
    return 1;
  }
}
