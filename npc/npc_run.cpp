#include "npc_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "books/sale.h"
#include "console.h"
#include "error.h"
#include "file_io.h"
#include "pause.h"
#include "random.h"
#include "records.h"
#include "text.h"

namespace {

constexpr int kStatusWidth = 20;  // as long as "Skipping User Ticket"
constexpr int kDoneWidth = 25;

// The slot is held when anything stands under its ticket name: a ticket, or
// something that is not one (a directory, a symbolic link, even one leading
// nowhere), which is passed over rather than written through.
bool TicketExists(const std::string& name) { return NameTaken(name); }

void WriteNpcTicket(const std::string& name) {
  std::vector<std::string> digits;
  for (int i = 0; i < kTicketNumbers; ++i) digits.push_back(NumberText(RandomDigit()));
  WriteTicket(name, digits);
}

}  // namespace

int NpcRun() {
  ConsoleClear();
  ConsoleLine("VPHNPC.EXE  NPC Ticket Generator for Varek's Wager Den IGM");
  ConsoleLine("Version 1.10");
  ConsoleLine(std::string(57, '='));
  const int status_row = ConsoleRow();
  // Hidden tickets a run that died left behind (this run works in the data
  // directory).
  RemoveLeftovers(Config{});

  // From here on every error only skips its step, so one bad slot costs one
  // ticket; the run still reports them in its exit status.
  int failed = 0;
  for (int n = kFirstPlayer; n <= kLastPlayer; ++n) {
    const std::string slot = TrimmedNumberText(n);
    if (TicketExists("ticket." + slot)) {
      ConsoleStatus(status_row, kStatusWidth, "Skipping User Ticket");
      Pause(1);
      continue;
    }
    ConsoleStatus(status_row, kStatusWidth, "Writing NPC Ticket " + slot);
    try {
      WriteNpcTicket(TicketName(n));
    } catch (const RunError& error) {
      // A ticket bought on a node since the test above is the player's.
      if (error.code != kFileAlreadyExists) ++failed;
    } catch (const std::exception&) {
      ++failed;
    }
  }
  ConsoleStatus(status_row, kDoneWidth, "-=[Done]=-");
  ConsoleEnd();
  if (failed > 0) {
    std::fprintf(stderr, "VPHNPC: %d ticket(s) could not be written\n", failed);
    return 1;
  }
  return 0;
}
