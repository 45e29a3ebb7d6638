/*
 * Keeps the players in a text file that is parsed whole into a vector and, for a change, written
 * back whole. Reads and updates both enter through LockLedger, which returns a locked file that is
 * not empty. ReadLedger returns a copy that can go stale once the lock is released, so changes
 * belong inside UpdateLedger's callback.
 */
#include "ledger.h"

#include <sstream>

#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "text.h"

const char kLedgerFile[] = "STANDIN.DAT";

namespace {

std::vector<HostPlayer> SamplePlayers() {
  return {{0, 30, 500, 2000, "Bob the Bold"},
          {5, 30, 120, 1500, "Seth Able"},
          {12, 30, 80, 900, "Violet"}};
}

std::vector<HostPlayer> ParseLedger(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<HostPlayer> players;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    HostPlayer p;
    // A line that does not begin with four integers is skipped, not reported.
    if (!(fields >> p.number >> p.minutes >> p.gold >> p.bank)) continue;
    std::getline(fields, p.name);
    p.name = Trim(p.name);
    players.push_back(p);
  }
  return players;
}

std::string LedgerBytes(const std::vector<HostPlayer>& players) {
  std::vector<std::string> lines;
  for (const HostPlayer& p : players) {
    lines.push_back(std::to_string(p.number) + " " + std::to_string(p.minutes) + " " +
                    std::to_string(p.gold) + " " + std::to_string(p.bank) + " " + p.name);
  }
  return TextLines(lines);
}

// The ledger opened (made with the samples when missing) under its lock.
FileHandle LockLedger(const std::string& host_dir, bool exclusive) {
  for (;;) {
    FileHandle file;
    try {
      file = OpenLocked(host_dir + kLedgerFile, OpenMode::kBytesShared, exclusive);
    } catch (const RunError& error) {
      // Permission denied is retried without limit; other errors reach the caller.
      if (error.code != kPermissionDenied) throw;
      ShortLockPause();
      continue;
    }
    if (FileLength(file) == 0 && exclusive) WriteAt(file, 0, LedgerBytes(SamplePlayers()));
    if (FileLength(file) == 0) {
      // The shared handle is closed before the exclusive lock is requested. The length is checked
      // again under that lock, so a second reader finds the samples already there.
      file.Close();
      LockLedger(host_dir, true).Close();  // the samples, written once
      continue;
    }
    return file;
  }
}

}  // namespace

std::vector<HostPlayer> ReadLedger(const std::string& host_dir) {
  FileHandle file = LockLedger(host_dir, false);
  std::vector<HostPlayer> players = ParseLedger(ReadAll(file));
  UnlockRange(file, 0, 0);
  file.Close();
  return players;
}

void UpdateLedger(const std::string& host_dir,
                  const std::function<void(std::vector<HostPlayer>&)>& change) {
  FileHandle file = LockLedger(host_dir, true);
  std::vector<HostPlayer> players = ParseLedger(ReadAll(file));
  // If change throws, nothing has been written yet.
  change(players);
  const std::string bytes = LedgerBytes(players);
  WriteAt(file, 0, bytes);
  // Without this, a shorter ledger would keep the old tail: 50 bytes over 60 leave 10.
  TruncateTo(file, static_cast<off_t>(bytes.size()));
  UnlockRange(file, 0, 0);
  file.Close();
}

HostPlayer* FindPlayer(std::vector<HostPlayer>& players, int number) {
  for (HostPlayer& p : players) {
    // The pointer goes into the vector and dangles once that reallocates.
    if (p.number == number) return &p;
  }
  return nullptr;
}

bool ApplyBankLine(HostPlayer& player, const std::string& line) {
  if (line.rfind("`b", 0) != 0) return false;
  const bool charge = line.rfind("`b-", 0) == 0;
  // "`b-50" leaves "50", negated below; "`b50" adds 50.
  const auto amount = static_cast<std::int64_t>(TextValue(line.substr(charge ? 3 : 2)));
  player.bank += charge ? -amount : amount;
  return true;
}
