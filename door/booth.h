// The booth: its screen and menu, the one-ticket rule, and the leaving scene
// that shows the jackpot and gives the drop file back to the host game.
#pragma once

#include <functional>

// Runs `step` until it gets past the sale lock: while a drawing holds the
// sales off (for its whole run) the door sleeps in the kernel on the lock,
// waking when the drawing ends and every 100 ms to look at the session's
// clock, the carrier and the sysop's keys, what was printed before the wait
// sent to the caller first.  Each run of the step lists a directory once.  A
// caller whose time runs out or who hangs up meanwhile leaves through the
// door layer, nothing of the step done.
void WaitingUnderWatch(const std::function<void()>& step);
// Settles a sale of this player that an earlier visit left unfinished.
void RecoverOwnSale();
// The booth screen.
void ShowBooth();
// The menu: true for "P", false for "L".
bool ChoosePurchase();
// True when the player may buy: no ticket yet and a player number the drawing
// reads (0 to 149).  Otherwise Varek says why and waits for a key.
bool MayBuy();
// Varek's refusal of a player who holds a ticket; waits for a key.
void RefuseHeldTicket();
// ... and while a drawing cut short waits for VPHDRAW to finish it.
void RefuseWhileDrawingUnfinished();
// The leaving scene; ends the program.
[[noreturn]] void LeaveBooth();
