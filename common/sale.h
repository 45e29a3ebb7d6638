// The sale of one ticket: the ticket file, the price added to the jackpot in
// GP.DAT and the charge line mailed to the player, which agree after any
// failure, hang-up or kill.  A small journal "SALE." + player number in the
// data directory, rewritten in place at a fixed length and held under an
// exclusive lock for the life of the sale, says how far a sale came; a journal
// nobody holds belongs to a sale that died, and RecoverSales completes or
// undoes it and records what it did in error.log.  Every change of GP.DAT made
// here first settles a dead sale that was changing it, under the GP.DAT lock,
// so that "GP.DAT holds the old or the new value" decides that sale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatal.h"
#include "records.h"

// Step for the add-on's short locks, held for one write: a conflict is tried
// again every 10 ms for a fifth of a second before Step's 2-second pause, so
// nodes selling at the same moment do not make each other wait seconds.
void ShortLockPause();
template <class StepFn>
auto StepSoon(StepFn&& step) -> decltype(step()) {
  for (int tries = 0; tries < 20; ++tries) {
    try {
      return step();
    } catch (const RunError& error) {
      if (error.code != kPermissionDenied) throw;
    }
    ShortLockPause();
  }
  return Step(step);
}

// The seven lines of the purchase message: an empty line, the charge line
// "`b-" + price as written, and Varek's words with the new jackpot.
std::vector<std::string> PurchaseMessage(const std::string& price_text, std::int32_t jackpot);

// "SALE." + player number.
std::string SaleJournalName(int player);

// Sells player `player` a ticket of six entries: journal, ticket, jackpot
// (the price added under the GP.DAT lock), purchase message under the
// mailbox's lock, journal removed.  Returns the new jackpot.  A failure undoes
// what was done (ticket removed, price taken back) and is then thrown; what
// cannot be undone is left in the journal for RecoverSales.
std::int32_t SellTicket(const Config& config, int player,
                        const std::vector<std::string>& entries);

// Settles the journals of sales that died: of one player, or of every player
// when `player` is negative.  A live sale is left alone.  Returns the number
// of sales settled; each is recorded in error.log.
int RecoverSales(const Config& config, int player = -1);
