#include "sale_journal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "books/env.h"
#include "books/journal_file.h"
#include "books/sale.h"
#include "error.h"
#include "text.h"

namespace {

constexpr std::size_t kJournalRoom = 4096;  // blank padding made with the journal
const char kVersion[] = "3";
const char kEarlierVersion[] = "2";
const JournalForm kSaleForm{{"SALE", "TICKET", "JACKPOT", "ADDED", "CHARGE", "SENT", "UNDO", "UNDONE"},
                            {{"SALE", 2}, {"CHARGE", 5}}};

}  // namespace

std::string SaleJournalPath(const Config& config, int player) {
  return DataFile(config, SaleJournalName(player));
}

namespace {

bool JackpotField(const JournalEntry& entry, std::size_t index, std::int32_t& value) {
  std::int64_t v = 0;
  if (!JournalNumber(entry, index, 0, 2147483647, v)) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// Any 64-bit number: a network filesystem's inode numbers use every bit.
bool BigNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || !AllDigits(text) || text.size() > 20) return false;
  errno = 0;
  const unsigned long long read = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = read;
  return true;
}

}  // namespace

std::vector<std::string> TicketIdentityFields(const FileIdentity& id, const std::string& hidden) {
  return {std::to_string(id.device), std::to_string(id.inode), hidden};
}

bool HiddenTicketName(const std::string& name, int player) {
  const std::string prefix = "." + TicketName(player) + ".";
  return name.size() == prefix.size() + 6 && UpperCase(name.substr(0, prefix.size())) == prefix &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The journal's lines read into `j`; the words of the damage when it cannot
// be read (a line damaged or out of order, or a journal of the earlier form).
std::string ReadSaleJournal(const std::string& bytes, int player, SaleJournal& j, off_t& end) {
  const JournalText text = ParseJournal(bytes, kSaleForm);
  end = text.end;
  if (text.damaged) {
    if (text.entries.empty() && bytes.size() > 1 && bytes[1] == '\r' &&
        std::string("BTJDAU").find(bytes[0]) != std::string::npos) {
      return "is a journal of the earlier form (state " + bytes.substr(0, 1) +
             "), which this version does not settle";
    }
    return text.damage;
  }
  for (const JournalEntry& e : text.entries) {
    const std::string at = "line " + TrimmedNumberText(e.line) + " (" + e.word + ")";
    std::int64_t number = 0;
    bool ok = true;
    if (e.word == "SALE") {
      ok = !j.begun && e.line == 1 && e.fields.size() == 3 &&
           (e.fields[0] == kVersion || e.fields[0] == kEarlierVersion) &&
           JournalNumber(e, 1, player, player, number);
      j.begun = true;
      j.version = !e.fields.empty() && e.fields[0] == kEarlierVersion ? 2 : 3;
      if (ok) j.price = e.fields[2];
    } else if (!j.begun) {
      ok = false;
    } else if (e.word == "TICKET") {
      // The earlier form: the ticket is written.  This form: the ticket of
      // that device and inode, made under that hidden name, is being linked.
      ok = !j.ticket && (j.version == 2 ? e.fields.empty()
                                        : e.fields.size() == 3 && BigNumber(e.fields[0], j.ticket_id.device) &&
                                              BigNumber(e.fields[1], j.ticket_id.inode) &&
                                              HiddenTicketName(e.fields[2], player));
      if (ok && j.version == 3) j.ticket_hidden = e.fields[2];
      j.ticket = true;
    } else if (e.word == "JACKPOT") {
      ok = j.ticket && !j.jackpot && e.fields.size() == 2 && JackpotField(e, 0, j.from) &&
           JackpotField(e, 1, j.to);
      j.jackpot = true;
    } else if (e.word == "ADDED") {
      ok = j.jackpot && !j.added && e.fields.empty();
      j.added = true;
    } else if (e.word == "CHARGE") {
      // A second CHARGE line is the same plan stamped afresh after a failed
      // append was cut back.
      ok = j.added && ParseAppendPlan(e, 0, j.plan);
      j.charge = true;
    } else if (e.word == "SENT") {
      ok = j.charge && !j.sent && e.fields.empty();
      j.sent = true;
    } else if (e.word == "UNDO") {
      ok = !j.undo && e.fields.size() == 2 && JackpotField(e, 0, j.undo_from) &&
           JackpotField(e, 1, j.undo_to);
      j.undo = true;
    } else if (e.word == "UNDONE") {
      ok = j.undo && !j.undone && e.fields.empty();
      j.undone = true;
    }
    if (!ok) return at + " does not fit the lines before it";
  }
  return "";
}

std::string SaleJournalDamage(const std::string& bytes, int player) {
  SaleJournal journal;
  off_t end = 0;
  return ReadSaleJournal(bytes, player, journal, end);
}

void NoteSale(HeldSaleJournal& held, const std::string& word, const std::vector<std::string>& fields) {
  WriteJournalLine(*held.env, held.file, held.end, JournalLine(word, fields), true);
}

void NoteSaleDone(HeldSaleJournal& held, const std::string& word) {
  WriteJournalLine(*held.env, held.file, held.end, word, false);
}

// Takes a journal whose sale is no longer running: kNone when it is gone or
// a live sale holds it.  `damage` says why one cannot be read.
SaleClaim ClaimSaleJournal(Env& env, const std::string& path, int player, HeldSaleJournal& held, std::string& damage,
                           int dead_lock_wait_ms) {
  if (!env.NameTaken(path)) return SaleClaim::kNone;  // the usual case, told without a failed open
  held.env = &env;
  try {
    held.file = env.Open(path, OpenMode::kUpdate);
    try {
      env.Lock(held.file, 0, 0, true);
    } catch (const RunError& error) {
      // On a network filesystem the lock of a sale killed a moment ago is
      // let go only when its file's description is released, a few
      // milliseconds after the process is gone (FUSE sends the release on
      // its own time): a recoverer that knows no sale of the player can be
      // running waits that long before it takes the lock for a live one.
      if (error.code != kPermissionDenied || dead_lock_wait_ms <= 0 || !env.OnNetwork(held.file)) throw;
      held.file.Close();
      held.file = env.OpenLockedWithin(path, OpenMode::kUpdate, true, dead_lock_wait_ms);
    }
  } catch (const RunError& error) {
    held.file = FileHandle();
    if (error.code == kFileNotFound || error.code == kPermissionDenied) return SaleClaim::kNone;
    throw;
  }
  if (!env.StillNamed(held.file)) return SaleClaim::kNone;
  held.player = player;
  damage = ReadSaleJournal(env.ReadAll(held.file, kReadLimit), player, held.j, held.end);
  return damage.empty() ? SaleClaim::kClaimed : SaleClaim::kUnreadable;
}

std::vector<std::filesystem::path> DataDirEntries(const Config& config) {
  std::vector<std::filesystem::path> entries;
  for (const std::string& entry : EnvOf(config).List(config.data_dir)) entries.emplace_back(entry);
  return entries;
}

void RemoveSaleJournal(const Config& config, HeldSaleJournal& held) {
  Env& env = EnvOf(config);
  try {
    env.DeleteIfThere(held.file.path());
  } catch (const RunError& error) {
    throw RunError(error.code, SaleJournalPath(config, held.player));
  }
  held.file.Close();
  // Gone on the disk too before the caller goes on.
  env.SyncDirectory(DirectoryOf(SaleJournalPath(config, held.player)));
}

std::string SaleJournalName(int player) { return "SALE." + TrimmedNumberText(player); }

std::vector<int> SaleJournalPlayers(const Config& config) {
  return SaleJournalPlayers(DataDirEntries(config));
}

std::vector<int> SaleJournalPlayers(const std::vector<std::filesystem::path>& entries) {
  std::vector<int> players;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (UpperCase(name.substr(0, 5)) != "SALE." || name.size() < 6 || name.size() > 10) continue;
    const std::string digits = name.substr(5);
    if (!AllDigits(digits)) continue;
    const int player = std::stoi(digits);
    if (TrimmedNumberText(player) == digits) players.push_back(player);
  }
  std::sort(players.begin(), players.end());
  return players;
}

bool CreateSaleJournal(const Config& config, int player, const std::string& price,
                       HeldSaleJournal& held) {
  Env& env = EnvOf(config);
  const std::string path = SaleJournalPath(config, player);
  if (!env.CreateNew(path, held.file)) return false;
  const std::string resolved = held.file.path();
  held.env = &env;
  held.player = player;
  held.j.price = price;
  try {
    env.Lock(held.file, 0, 0, true);
  } catch (const RunError&) {
    // A recoverer took the new, still empty journal for a dead one; it
    // removes it, and the sale is tried again from the start.
    throw RunError(kPermissionDenied, path);
  }
  if (!env.StillNamed(held.file)) {
    // ... or it did so already, between the creation and the lock.
    throw RunError(kPermissionDenied, path);
  }
  try {
    // The SALE line and the room for the rest in one write, then the name
    // on the disk: a full disk stops the sale before its ticket.
    const std::string first = TextLine(JournalLine("SALE", {kVersion, TrimmedNumberText(player), price}));
    std::string bytes = first;
    bytes.resize(std::max(kJournalRoom, first.size() + 1), ' ');
    env.WriteAt(held.file, 0, bytes);
    env.SyncFile(held.file);
    held.end = static_cast<off_t>(first.size());
    held.j.begun = true;
    env.SyncDirectory(DirectoryOf(resolved));
  } catch (const RunError&) {
    try {
      RemoveSaleJournal(config, held);
    } catch (const RunError&) {
    }
    throw;
  }
  return true;
}
