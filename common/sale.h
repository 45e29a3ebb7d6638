// The sale of one ticket: the ticket file, the price added to the jackpot in
// GP.DAT and the charge line mailed to the player, which agree after any
// failure, hang-up, kill or power cut.
//
// A sale holds the shared sale lock (sale_lock.h) for its whole life, so no
// drawing scores its ticket or settles the jackpot while it runs.  Its
// journal "SALE." + player number in the data directory, held under an
// exclusive lock, is made with room beforehand and gets one line, flushed to
// the disk, before each change:
//   SALE 2 player price       begun; the ticket may be written next
//   TICKET                    the ticket is written
//   JACKPOT from to           GP.DAT is going from `from` to `to` (the price added)
//   ADDED                     ... and holds `to`
//   CHARGE plan               the charge is being appended (append_once.h)
//   SENT                      ... and is in the mailbox
//   UNDO from to              the price is being taken back: GP.DAT from `from` to `to`
//   UNDONE                    ... and has been
// A journal nobody holds belongs to a sale that died: the next visit of the
// player, or the drawing for every player, completes it (ticket there: the
// price in once, the charge mailed once) or undoes it (no ticket: no price,
// no charge), and records what it did in error.log.  What it cannot decide
// is recorded in DOUBTS.VPH (doubts.h), decided one way: the ticket and the
// price stand and the charge is not sent twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatal.h"
#include "locked_file.h"
#include "records.h"

// The seven lines of the purchase message: an empty line, the charge line
// "`b-" + price as written, and Varek's words with the new jackpot.
std::vector<std::string> PurchaseMessage(const std::string& price_text, std::int32_t jackpot);

// "SALE." + player number.
std::string SaleJournalName(int player);

// Sells player `player` a ticket of six entries: sale lock, journal, ticket,
// jackpot (the price added under the GP.DAT lock), purchase message under the
// mailbox's lock, journal removed.  Returns the new jackpot.  Error 70 while
// a drawing runs (waited out by the caller).  A failure undoes what was done
// (ticket removed, price taken back) and is then thrown; what cannot be
// undone is left in the journal for the recovery.
std::int32_t SellTicket(const Config& config, int player,
                        const std::vector<std::string>& entries);

struct SalesSettled {
  int settled = 0;  // journals completed or undone, each recorded in error.log
  int doubts = 0;   // of them, recorded in DOUBTS.VPH for the sysop
  std::vector<std::string> refused;  // journals that cannot be read, left as found
};

// Settles the journals of sales that died: of one player, or of every player
// when `player` is negative, under the shared sale lock (a visit).  A live
// sale is left alone.  A journal that cannot be read is error 51 naming it.
int RecoverSales(const Config& config, int player = -1);

// The same for the drawing, which holds the exclusive sale lock: every dead
// sale.  A journal that cannot be read is recorded and reported, not thrown.
SalesSettled RecoverDeadSales(const Config& config);

// The words of a journal that cannot be read, for VPHCHECK: empty when the
// journal is sound, nobody's or held by a live sale.
std::string UnreadableSaleJournal(const Config& config, int player);
// The player numbers of the journals in the data directory.
std::vector<int> SaleJournalPlayers(const Config& config);
