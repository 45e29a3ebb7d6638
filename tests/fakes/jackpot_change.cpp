/*
 * Both functions change the jackpot through UpdateJackpot, the second by passing its addition as
 * the callback.
 */
#include "jackpot_change.h"

#include "books/env.h"
#include "books/jackpot.h"
#include "text.h"

std::string UpdateJackpotValue(const std::string& path,
                               const std::function<std::string(std::int32_t)>& change) {
  return UpdateJackpot(PosixEnv(), path, change);
}

std::int32_t AddToJackpot(const std::string& path, const std::string& price_text) {
  std::int32_t jackpot = 0;
  UpdateJackpotValue(path, [&](std::int32_t old) {
    // Adding in double lets a sum past 2147483647 reach ToInt32 intact instead of overflowing.
    jackpot = ToInt32(static_cast<double>(old) + TextValue(price_text));
    return NumberText(jackpot);
  });
  return jackpot;
}
