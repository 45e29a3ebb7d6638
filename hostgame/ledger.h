// The stand-in's own record of the host game's players, kept in STANDIN.DAT
// in the host directory: one line per player, "number minutes gold bank name".
// It is made with a few sample players when missing.  Only the stand-in reads
// or writes it; the add-on never sees a player's gold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern const char kLedgerFile[];

struct HostPlayer {
  int number = 0;            // the host game's player number
  int minutes = 30;          // minutes left today
  std::int64_t gold = 0;     // gold in hand
  std::int64_t bank = 0;     // gold in the bank; bank lines change it
  std::string name;
};

// The players (the samples when the file is missing).
std::vector<HostPlayer> ReadLedger(const std::string& host_dir);
// Reads the ledger, lets `change` work on it and writes it back, all under an
// exclusive lock, so stand-ins on several nodes lose none of each other's changes.
void UpdateLedger(const std::string& host_dir,
                  const std::function<void(std::vector<HostPlayer>&)>& change);
HostPlayer* FindPlayer(std::vector<HostPlayer>& players, int number);

// Carries out one mail line: "`b" + amount deposits, "`b-" + amount charges
// the bank.  True when the line was a bank line.
bool ApplyBankLine(HostPlayer& player, const std::string& line);
