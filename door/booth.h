// The booth: its screen and menu, the one-ticket rule, and the leaving scene
// that shows the jackpot and gives the drop file back to the host game.
#pragma once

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
// The leaving scene; ends the program.
[[noreturn]] void LeaveBooth();
