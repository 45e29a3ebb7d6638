// GP.DAT after the scan.  The roll-over is worked out inside UpdateJackpot,
// under the exclusive lock on GP.DAT, and its progress messages are shown
// once the lock is given back.
#include "ledger.h"

#include "books/draw_journal.h"
#include "books/jackpot.h"
#include "error.h"
#include "fatal.h"
#include "host_files.h"
#include "payment.h"
#include "state.h"
#include "text.h"

namespace {

constexpr double kNoLimit = -1;

}  // namespace

RollOverResult RollOver(const Config& config, const std::string& jackpot_text) {
  if (!RolloverModeAllowed(config.rollover_mode)) Fail(kIllegalFunctionCall, "roll-over mode");
  RollOverResult result;
  const double jackpot = TextValue(jackpot_text);
  const double reset = TextValue(config.reset_value);
  double rolled;
  if (config.rollover_mode == kRolloverDouble) {
    result.messages.emplace_back(kStatusWidth, "No Winners:Grand Prize x 2");
    rolled = jackpot * 2;
  } else {
    result.messages.emplace_back(kStatusWidth,
                                 "No Winners: Grand Prize + " + TrimLeft(config.reset_value));
    rolled = jackpot + reset;
  }
  try {
    result.value = ToInt32(rolled);
  } catch (const RunError& error) {
    if (error.code != kOverflow) throw;
    result.messages.emplace_back(kResetWidth, "Grand Prize exceeded 2 billion.  Auto Reset!!");
    result.value = ToInt32(reset);
  }
  result.text = NumberText(result.value);
  const double limit = TextValue(config.limit);
  if (limit != kNoLimit && result.value >= limit) {
    result.messages.emplace_back(kResetWidth, "Lottery has exceeded Limit! Resetting!");
    result.text = config.reset_value;
    result.value = ToInt32(reset);
  }
  return result;
}

std::vector<std::string> NoWinnerNewsLines(std::int32_t jackpot) {
  return {
      "`.  `2No one won the Lottery Grand Prize!!",
      "`2  Next Drawing is For `0" + LongGrouped(jackpot) + "`2 gold pieces.",
      kNewsRule,
  };
}

void SettleJackpot() {
  if (g_draw.grand_prize) {
    Progress(kStatusWidth, "Resetting Grand Prize");
    ResetGrandPrize();
  } else {
    NoWinnerStep();
  }
}

namespace {

// Rewrites GP.DAT under its lock with what `settle` makes of the validated
// jackpot, the journal holding "SETTLE old new" on the disk before the write
// and "SETTLED" after it: a settlement happens exactly once, even when the
// run is cut short between the two.
template <class SettleFn>
void SettleUnderLock(SettleFn&& settle) {
  const std::string path = DataFile(g_draw.config, kJackpotFile);
  Step([&] {
    return UpdateJackpot(EnvOf(g_draw.config), path, [&](std::int32_t jackpot) {
      const std::string text = settle(jackpot);
      JournalNote("SETTLE " + TrimmedNumberText(jackpot) + " " + Trim(text), true);
      return text;
    });
  });
  JournalNote("SETTLED");
  g_draw.settled = true;
}

}  // namespace

void ResetGrandPrize() {
  SettleUnderLock([](std::int32_t) { return g_draw.config.reset_value; });
}

void NoWinnerStep() {
  RollOverResult result;
  SettleUnderLock([&](std::int32_t jackpot) {
    result = RollOver(g_draw.config, TrimmedNumberText(jackpot));
    return result.text;
  });
  for (const auto& message : result.messages) Progress(message.first, message.second);
  AnnounceNextJackpot(result.value);
}

void AnnounceNextJackpot(std::int32_t jackpot) {
  AppendNewsOrRecord([&] { return NoWinnerNewsLines(jackpot); },
                     "the next drawing's jackpot of " + TrimmedNumberText(jackpot) + " (in GP.DAT)",
                     "JACKPOTNEWS " + TrimmedNumberText(jackpot), "NEWS", "NONEWS");
}
