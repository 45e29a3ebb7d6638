// The purchase at Varek's window: the six numbers picked by the player or by
// the Gods, then the sale (ticket, jackpot, charge) completed at once, before
// anything waits for the caller, so that a hang-up later loses nothing.
#pragma once

// At the window; returns once the sale is complete (the leaving scene follows).
void Purchase();
