// The sale of one ticket: the ticket file, the price added to the jackpot in
// GP.DAT and the charge line mailed to the player, which agree after any
// failure, hang-up, kill or power cut.
//
// A sale holds the shared sale lock (locks.h) for its whole life, so no
// drawing scores its ticket or settles the jackpot while it runs.  Its
// journal "SALE." + player number in the data directory, held under an
// exclusive lock, is made with room beforehand and gets one line, flushed to
// the disk, before each change:
//   SALE 3 player price       begun; the ticket may be written next
//   TICKET dev ino hidden     the ticket of that device and inode, written
//                             under that hidden name, may get its name next
//                             (the earlier form, SALE 2: a bare TICKET, the
//                             ticket is written)
//   JACKPOT from to           GP.DAT is going from `from` to `to` (the price added)
//   ADDED                     ... and holds `to`
//   CHARGE plan               the charge is being appended (append_once.h)
//   SENT                      ... and is in the mailbox
//   UNDO from to              the price is being taken back: GP.DAT from `from` to `to`
//   UNDONE                    ... and has been
//
// The order things reach the disk (a power cut keeps some prefix of what was
// not yet flushed, so each step is flushed before the line that follows it):
//   1. SALE.n: its SALE line and room written and flushed, then its name (the
//      data directory flushed).
//   2. The ticket written and flushed under its hidden name; then the TICKET
//      line naming it, flushed; then its name linked and the data directory
//      flushed.  A ticket under the name that is not this identity is never
//      this sale's, whatever the journal says (another node's sale).
//   3. Under GP.DAT's lock: GP.DAT read, JACKPOT flushed, GP.DAT rewritten
//      and flushed; then, the lock let go, ADDED.  A sale found dead with
//      JACKPOT and no ADDED held GP.DAT when it died, or had let it go with
//      the new value on the disk: the next holder of GP.DAT settles it from
//      the value found before it changes GP.DAT itself (sales seen running,
//      by their player's byte of VPH.LCK, are passed over).
//   4. CHARGE flushed; the purchase message appended to the mailbox and the
//      mailbox flushed (its directory too when the append created it); SENT.
//   5. SALE.n removed and the data directory flushed.
// Anything that shortens how long the GP.DAT lock is held must keep this
// order: a line saying a step is done is written only once the step is on the
// disk.  A flush that fails before the charge is in undoes the sale as a
// failed write does; once the charge is in the mailbox (the host game may
// read it) a failed flush is a doubt, and the sale stands.
//
// A journal nobody holds belongs to a sale that died: the next visit of the
// player, or the drawing for every player, completes it (its own ticket there:
// the price in once, the charge mailed once) or undoes it (no ticket of its
// own: no price, no charge, and a ticket of another left alone), and records
// what it did in error.log.  What it cannot decide is recorded in DOUBTS.VPH
// (doubts.h), decided one way: the ticket and the price stand and the charge
// is not sent twice.
//
// A drawing cut short is left whole to the next VPHDRAW: a sale goes on
// beside its journal only while nothing that drawing still owes depends on
// GP.DAT or on the player's mailbox (its settlement done, no prize still to
// be worked out, no deposit to this player still undecided); otherwise the
// sale is refused (SaleWaitsForDrawing) before anything is changed.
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
// The data directory's SALE.n.
std::string SaleJournalPath(const Config& config, int player);

// Sells player `player` a ticket of six entries: sale lock, journal, ticket,
// jackpot (the price added under the GP.DAT lock), purchase message under the
// mailbox's lock, journal removed.  Returns the new jackpot.  Error 70 while
// a drawing runs (waited out by the caller).  A failure undoes what was done
// (ticket removed, price taken back) and is then thrown; what cannot be
// undone is left in the journal for the recovery.
std::int32_t SellTicket(const Config& config, int player,
                        const std::vector<std::string>& entries);

// The sale refused, nothing changed: a drawing cut short owes money that the
// sale would change.  Its words say why, for error.log.
struct SaleWaitsForDrawing : RunError {
  using RunError::RunError;
};

// Why a sale of `player` must wait for VPHDRAW to finish a drawing cut
// short; "" when it may go on.  VPHDRAW.JNL is read under a shared lock
// (readers are waited out for a moment), by the drawing's own reader
// (draw_journal.h): a journal VPHDRAW refuses owes nothing.
std::string DrawingOwesSale(const Config& config, int player);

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

// Hidden names of the data directory that a program writing a ticket or
// PLAYER.VPH makes and dies with: those older than a minute are removed (a
// live writer holds one for a moment only).  Returns how many went.
int RemoveLeftovers(const Config& config);
// All such names there are, for VPHCHECK.
std::vector<std::string> LeftoverNames(const Config& config);

// The words of a journal that cannot be read, for VPHCHECK: empty when the
// journal is sound, nobody's or held by a live sale.
std::string UnreadableSaleJournal(const Config& config, int player);
// The player numbers of the journals in the data directory.
std::vector<int> SaleJournalPlayers(const Config& config);
// Why the bytes of player `player`'s journal cannot be read, as the
// recovery reads them (a line damaged or out of order, or a journal of the
// earlier form); "" when they can.
std::string SaleJournalDamage(const std::string& bytes, int player);
