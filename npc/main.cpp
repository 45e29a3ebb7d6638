// VPHNPC: gives the non-player characters tickets for the next drawing.  Run
// it in the add-on's data directory before each drawing.
#include <cstdio>
#include <exception>

#include "console.h"
#include "npc_run.h"

int main() {
  try {
    ConsoleStart();
    return NpcRun();
  } catch (const std::exception& error) {
    ConsoleEnd();
    std::fprintf(stderr, "VPHNPC: %s\n", error.what());
    return 1;
  }
}
