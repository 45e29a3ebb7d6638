// The ticket scan: tickets TICKET.0 to TICKET.149 in the data directory,
// each scored position by position against the drawn numbers, the winners of
// 3 to 6 matches paid, every ticket deleted.  A bad ticket (short, a value
// beyond 16 bits, gone) is recorded in error.log and passed over.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state.h"

// Thrown by the scan when SIGINT or SIGTERM asked it to stop: before the
// ticket of `next_player`, never inside a payment.
struct DrawingStopped {
  int next_player;
};

// Positions at which the ticket number equals the drawn number of the same
// position, 0 to 6.
int CountMatches(const std::array<std::int16_t, kTicketNumbers>& ticket, const DrawnNumbers& drawn);

// Scans every player number 0 to 149 in ascending order; sets
// g_draw.grand_prize when a ticket matched all six.
void ScanTickets(const DrawnNumbers& drawn);

// Deletes the claimed ticket of a player.  A ticket that cannot be deleted is
// recorded in error.log and marks the run (g_draw.left_over); false then.
bool RemoveClaimedTicket(int player);

// "Ticket: TICKET.n  Player: n  " + what: the detail line of ticket records.
std::string TicketDetail(int player, const std::string& what);
