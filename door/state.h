// The door program's one global record: what start-up read (configuration,
// node, drop file) and what it derived from it, kept for the whole visit.
#pragma once

#include <cstdint>
#include <string>

#include "drop_file.h"
#include "records.h"

struct BoothVisit {
  std::string program_dir;   // where VPH.CFG is read, ending in "/"
  Config config;             // VPH.CFG as read; directories end in "/"
  std::string node;          // one to three letters or digits, upper case
  DropLines drop;            // the fourteen drop-file lines as read
  std::int32_t player = 0;   // value of drop line 1; names ticket, mailbox, record
  std::string player_name;   // drop line 6
  std::string caller_name;   // drop lines 7 and 8 in proper case
  std::string graphics;      // "1" ANSI, "0" plain with the ASCII tag, "" plain
  int link_mode = 1;         // 0 FOSSIL asked for, 1 the UART; -1 after DoorInit in local mode
  std::int32_t sold_jackpot = -1;  // the jackpot the visit's sale left in GP.DAT; -1: no sale
};

extern BoothVisit g_visit;

// Back to the state before a visit (ReadStartFiles, and tests).
void ResetBoothVisit();

// Files of the host directory (DataFile, records.h: of the data directory).
std::string HostFile(const std::string& name);
