#include "purchase.h"

#include <string>
#include <vector>

#include "books/sale.h"
#include "booth.h"
#include "door.h"
#include "error.h"
#include "fatal.h"
#include "random.h"
#include "records.h"
#include "state.h"
#include "text.h"

namespace {

void CompleteSale(const std::vector<std::string>& entries) {
  try {
    WaitingUnderWatch([&] { g_visit.sold_jackpot = SellTicket(g_visit.config, g_visit.player, entries); });
  } catch (const SaleWaitsForDrawing&) {
    // A drawing cut short owes money this sale would change: nothing was
    // sold or charged until VPHDRAW has finished it.
    RefuseWhileDrawingUnfinished();
    LeaveBooth();
  } catch (const RunError& error) {
    // A ticket (VPHNPC's, or this player's on another node) came into being
    // since the ticket test: nothing was sold or charged, and Varek turns the
    // player away as he would have at the window.
    if (error.code != kFileAlreadyExists) throw;
    // What holds the name is no ticket (a link or a directory planted
    // there): the player is turned away all the same, and the sysop told.
    const std::string odd = OddEntry(DataFile(g_visit.config, TicketName(g_visit.player)));
    if (!odd.empty()) RecordInErrorLog(Program::kDoor, ErrorLogRecord(Program::kDoor, error.code, odd));
    RefuseHeldTicket();
    LeaveBooth();
  }
}

// Varek seals the ticket; the two ways of buying differ in a first and a last line.
void VarekSealsTheTicket(const std::string& first, const std::string& thanks) {
  DoorPrintLine(first);
  DoorPrintLine("writes them on a piece of parchment.  He heats some");
  DoorPrintLine("wax and places some on the parchment.  He then presses");
  DoorPrintLine("his seal into the hot wax.");
  DoorColor(15, 0);
  DoorPrintLine("Varek says");
  DoorColor(2, 0);
  DoorPrintLine(thanks);
}

// A pick is one of the keys 0 to 9; any other key is dropped unseen, as the
// hot-key prompt drops keys, so the ticket always reads back as six digits.
std::string PickKey() {
  for (;;) {
    const std::string key = DoorGetKey();
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return key;
  }
}

void PlayerPicks() {
  static const char* const kPositions[kTicketNumbers] = {"First", "Second", "Third",
                                                         "Fourth", "Fifth", "Sixth"};
  DoorCls();
  DoorColor(15, 0);
  DoorPrintLine("Varek Says");
  DoorColor(2, 0);
  std::vector<std::string> entries;
  for (int i = 0; i < kTicketNumbers; ++i) {
    DoorPrint(std::string("    OK, choose your ") + kPositions[i] + " Number (0 - 9) ");
    entries.push_back(PickKey());
    if (i + 1 < kTicketNumbers) DoorPrintLine("");
  }
  CompleteSale(entries);
  DoorCls();
  DoorColor(2, 0);
  VarekSealsTheTicket("Varek takes the numbers you recited to him and ",
                      "    Thank you, you will be notified if you are a winner");
}

void GodsPick() {
  DoorCls();
  DoorColor(2, 0);
  DoorPrintLine("You watch Varek as puts two handfuls of numbered");
  DoorPrintLine("pebbles into a small trough. He then pulls a piece");
  DoorPrintLine("of wood from underneath the trough.  The pebbles");
  DoorPrintLine("fall down on a sloped wooden plank with pegs.");
  DoorPrintLine("They bounce off the pegs as they head toward the bottom of the");
  DoorPrintLine("of the plank.  Soon the six holes at the bottom of the plank");
  DoorPrintLine("are full.  One pebble in each hole.");
  DoorNewLine(1);
  std::vector<std::string> entries;
  std::string shown;
  for (int i = 0; i < kTicketNumbers; ++i) {
    entries.push_back(NumberText(RandomDigit()));
    shown += entries.back();
  }
  DoorColor(15, 0);
  DoorPrintLine("Varek says:");
  DoorColor(2, 0);
  DoorPrint("Your numbers are: ");
  DoorColor(10, 0);
  DoorPrintLine(shown);
  CompleteSale(entries);
  DoorColor(2, 0);
  VarekSealsTheTicket("Varek takes your numbers and ",
                      "    Thank you, you will be notified if you are a winner.");
  DoorPrintLine(DoorCenter("Press a key to Continue"));
  DoorGetKey();
}

}  // namespace

void Purchase() {
  DoorNewLine(2);
  DoorColor(2, 0);
  DoorPrintLine("    You stand in line for a while and finally ");
  DoorPrintLine("    get to the window.");
  DoorNewLine(1);
  DoorColor(15, 0);
  DoorPrintLine("Varek says:");
  DoorColor(2, 0);
  DoorPrintLine("    Hi " + g_visit.player_name + ",");
  DoorPrint("    Want to " + DoorColorCode(10, 0) + "P");
  DoorPrint(DoorColorCode(2, 0) + "ick your numbers or let the ");
  DoorPrint(DoorColorCode(10, 0) + "G");
  DoorPrintLine(DoorColorCode(2, 0) + "ods pick them.");
  std::string keys = "PG";
  std::string answer;
  DoorPrompt("      Whadya Choose", keys, answer, 0);
  if (answer == "P") {
    PlayerPicks();
  } else {
    GodsPick();
  }
}
