// GP.DAT changed as a step of a test: the books' one locked change of the
// jackpot (books/jackpot.h) on the real file system, so that a test changes
// GP.DAT exactly as a sale or a drawing does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The validated jackpot read, changed and written under one exclusive lock
// taken at once (a lock held is error 70); returns the text written.
std::string UpdateJackpotValue(const std::string& path,
                               const std::function<std::string(std::int32_t)>& change);
// The jackpot plus the value of `price_text`, rounded to a 32-bit integer
// (error 6 beyond), as a sale adds a price; returns the new jackpot.
std::int32_t AddToJackpot(const std::string& path, const std::string& price_text);
