#include "booth.h"

#include <algorithm>
#include <cstdint>

#include "books/locks.h"
#include "books/sale.h"
#include "clock.h"
#include "door.h"
#include "error.h"
#include "fatal.h"
#include "file_io.h"
#include "host_files.h"
#include "locked_file.h"
#include "pause.h"
#include "records.h"
#include "state.h"
#include "text.h"

namespace {

constexpr int kWatchMs = 100;  // between two looks at the session while the sales are held off

}  // namespace

void WaitingUnderWatch(const std::function<void()>& step) {
  for (bool first = true;; first = false) {
    try {
      const OneListingPerStep listing;
      step();
      return;
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied) throw;
    }
    if (first) RemoteFlush();  // the caller sees the screen so far meanwhile
    DoorTimeLeft();  // one supervision tick
    SysopKeyPoll();
    // Asleep in the kernel until the drawing lets the sales through; a
    // conflict that is no drawing's (this player's sale on another node) is
    // tried again after the same time.
    if (!SalesHeldOff(EnvOf(g_visit.config), g_visit.config.data_dir, kWatchMs)) TheClock().SleepMs(kWatchMs);
  }
}

void RecoverOwnSale() {
  if (g_visit.player >= kFirstPlayer) WaitingUnderWatch([] { RecoverSales(g_visit.config, g_visit.player); });
}

void ShowBooth() {
  DoorColor(2, 0);
  DoorNewLine(1);
  DoorPrintLine("    You open the door to Varek's Wager Den.  Inside are ");
  DoorPrintLine("    several people waiting in line.  The lines ends at a ");
  DoorPrintLine("    small window. There, a man is exchanging gold coins ");
  DoorPrintLine("    for pieces of paper.");
  DoorNewLine(1);
  DoorPrintLine("     There is a sign on the wall that reads:");
  DoorColor(2, 0);
  DoorPrint("     Lottery Tickets " + DoorColorCode(10, 0) + g_visit.config.ticket_price);
  DoorColor(2, 0);
  DoorPrintLine(" gold pieces.");
  DoorNewLine(1);
  DoorColor(2, 0);
  DoorPrint(DoorColorCode(10, 0) + "    P");
  DoorColor(2, 0);
  DoorPrintLine("urchase a Ticket");
  DoorPrint(DoorColorCode(10, 0) + "    L");
  DoorColor(2, 0);
  DoorPrintLine("eave Varek's Den");
}

bool ChoosePurchase() {
  std::string keys = "PL";
  std::string answer;
  DoorPrompt("    What do you wish to do? ", keys, answer, 0);
  return answer == "P";
}

namespace {

void VarekSays(const std::string& first, const std::string& second, const std::string& third) {
  DoorColor(15, 0);
  DoorPrintLine("Varek says:");
  DoorNewLine(2);
  DoorColor(2, 0);
  DoorPrintLine(first);
  DoorPrintLine(second);
  if (!third.empty()) DoorPrintLine(third);
  DoorGetKey();
}

}  // namespace

bool MayBuy() {
  DoorCls();
  const std::string& name = g_visit.player_name;
  // The drawing reads player numbers 0 to 149 only: a ticket beyond them
  // would be charged and never drawn.
  if (g_visit.player > kLastPlayer) {
    VarekSays("    I'm sorry " + name + ", but my book holds no page for you,",
              "    so I cannot sell you a ticket.", "");
    return false;
  }
  if (FEXIST(DataFile(g_visit.config, TicketName(g_visit.player))) != 0) {
    RefuseHeldTicket();
    return false;
  }
  return true;
}

void RefuseWhileDrawingUnfinished() {
  VarekSays("    I'm sorry " + g_visit.player_name + ", but the last drawing",
            "    is not finished yet.  Come back once the numbers ",
            "    are drawn, and I will sell you a ticket");
}

void RefuseHeldTicket() {
  VarekSays("    I'm sorry " + g_visit.player_name + ", but you already have",
            "    a ticket. You will have to wait until we draw the ",
            "    numbers before you purchase another ticket");
}

void LeaveBooth() {
  DoorCls();
  DoorColor(2, 0);
  DoorPrintLine("As you open the door to leave, Varek gives you a few words");
  DoorPrintLine("of Wisdom");
  DoorNewLine(1);
  // A sale is complete before the caller gets here and knows the jackpot
  // it left; a visit without one reads GP.DAT.
  const std::int32_t jackpot = g_visit.sold_jackpot >= 0 ? g_visit.sold_jackpot : [] {
    const FileHandle gp = OpenLockedSoon(DataFile(g_visit.config, kJackpotFile), OpenMode::kReadShared, false);
    return LockedJackpotValue(gp);
  }();
  DoorColor(2, 0);
  DoorPrint("    Current Jackpot is worth " + DoorColorCode(10, 0) + LongGrouped(jackpot));
  DoorPrintLine(DoorColorCode(2, 0) + " gold pieces.");
  Pause(2);
  DropLines drop = g_visit.drop;
  // The minutes as the host game's 16-bit field holds them: a call with more
  // than 32767 minutes left gets 32767 back, never a count wrapped negative.
  const std::int32_t minutes = std::clamp<std::int32_t>(DoorTimeLeft(), INT16_MIN, INT16_MAX);
  drop[4] = TrimmedNumberText(static_cast<std::int16_t>(minutes));
  drop[5] = Trim(g_visit.player_name);
  StepSoon([&] { WriteDropFile(HostFile(DropFileName(g_visit.node)), drop); });
  DoorExit();
}
