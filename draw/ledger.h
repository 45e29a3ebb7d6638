// The jackpot side of a drawing: the reset after a grand prize and the
// no-winner step (roll-over by "*" or "+", the 32-bit reset, the limit, the
// "No one won" news).  GP.DAT is read, changed and written under one
// exclusive lock, so a sale on a node at that moment is never lost.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records.h"

struct RollOverResult {
  std::vector<std::pair<int, std::string>> messages;  // progress messages: width, text
  std::string text;    // the line GP.DAT gets
  std::int32_t value;  // the jackpot the news announces
};

// The roll-over of a jackpot text under the configuration; touches nothing.
// A mode other than "*" or "+" is error 5, so no made-up jackpot is written.
RollOverResult RollOver(const Config& config, const std::string& jackpot_text);

// The three news lines announcing the next drawing's jackpot.
std::vector<std::string> NoWinnerNewsLines(std::int32_t jackpot);

// After the scan: the reset when a grand prize was won (with its progress
// message), otherwise the no-winner step.
void SettleJackpot();
void ResetGrandPrize();
void NoWinnerStep();
// The "No one won" news for the jackpot GP.DAT now holds; a news file that
// cannot be written is recorded for the sysop, the jackpot staying settled.
void AnnounceNextJackpot(std::int32_t jackpot);
