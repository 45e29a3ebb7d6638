// The journal of one sale, "SALE." + player number in the data directory
// (its lines in sale.h): made with room beforehand, read back line by line,
// held under an exclusive lock by the sale that writes it or by the recovery
// that claims it once its sale died.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "books/append_once.h"
#include "books/env.h"
#include "file_io.h"
#include "records.h"

// What a journal says.
struct SaleJournal {
  bool begun = false;  // the SALE line is there
  int version = 3;     // of the SALE line: 2 the earlier form, whose TICKET has no identity
  std::string price;
  bool ticket = false;
  FileIdentity ticket_id;     // the ticket this sale made (version 3)
  std::string ticket_hidden;  // the hidden name it was written under, in the data directory
  bool jackpot = false, added = false;
  std::int32_t from = 0, to = 0;
  bool charge = false;
  AppendPlan plan;
  bool sent = false;  // the charge is in the mailbox
  bool undo = false, undone = false;
  std::int32_t undo_from = 0, undo_to = 0;
};

// An open journal held under its exclusive lock.
struct HeldSaleJournal {
  Env* env = nullptr;  // what it was made or claimed through
  FileHandle file;
  off_t end = 0;
  int player = 0;
  SaleJournal j;
};

// The player numbers of the journals among entries of the data directory
// (SaleJournalPlayers of the data directory itself: sale.h).
std::vector<int> SaleJournalPlayers(const std::vector<std::filesystem::path>& entries);
// The entries of the data directory (none when it cannot be read).
std::vector<std::filesystem::path> DataDirEntries(const Config& config);

// The fields of a TICKET line: the ticket's device, inode and hidden name.
std::vector<std::string> TicketIdentityFields(const FileIdentity& id, const std::string& hidden);
// True for a name a ticket of the player is written under before it gets
// its name (".TICKET.n." and six letters or digits).
bool HiddenTicketName(const std::string& name, int player);

// Makes the player's journal (its SALE line and its room, on the disk) and
// takes its lock: false when the player's journal is there already.  Error 70
// when a recoverer took it meanwhile (the sale is tried again).
bool CreateSaleJournal(const Config& config, int player, const std::string& price,
                       HeldSaleJournal& held);

// The journal's bytes read into `j`; the words of the damage when it cannot
// be read (a line damaged or out of order, or a journal of the earlier form).
std::string ReadSaleJournal(const std::string& bytes, int player, SaleJournal& j, off_t& end);

// One line, flushed to the disk before the step it announces.
void NoteSale(HeldSaleJournal& held, const std::string& word,
              const std::vector<std::string>& fields = {});
// A line that says a step is done, written but not flushed by itself, for
// a step after which the sale changes nothing outside the journal before
// its next line is flushed (TICKET, flushed with JACKPOT): that flush
// carries both (one file, one block), and until then a power cut leaves the
// journal as it stood before the line, a state the recovery decides from
// the files already.
void NoteSaleDone(HeldSaleJournal& held, const std::string& word);

enum class SaleClaim { kNone, kClaimed, kUnreadable };
// Takes a journal whose sale is no longer running: kNone when it is gone or
// a live sale holds it.  `damage` says why one cannot be read.  On a
// network filesystem a lock held is waited for up to `dead_lock_wait_ms`
// (a killed sale's lock outlives it there by a few milliseconds).
SaleClaim ClaimSaleJournal(Env& env, const std::string& path, int player, HeldSaleJournal& held,
                           std::string& damage, int dead_lock_wait_ms = 0);

void RemoveSaleJournal(const Config& config, HeldSaleJournal& held);
