// GP.DAT's changes, through the books' Env: the jackpot read, changed and
// rewritten in place under its exclusive lock, and flushed to the disk, so
// that a sale and a drawing settle it the one way (records.h holds its form).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "books/env.h"

// The validated jackpot of GP.DAT, read under a shared lock taken at once
// (a lock held is error 70).
std::int32_t ReadJackpot(Env& env, const std::string& path);
// The validated jackpot of GP.DAT held under the caller's lock.
std::int32_t HeldJackpotValue(Env& env, const FileHandle& gp);
// The held GP.DAT rewritten in place to `text`, which must itself be valid
// (JackpotValue's error 13 or 6, and the file left as it was), and flushed.
void RewriteHeldJackpot(Env& env, const FileHandle& gp, const std::string& text);
// The validated jackpot read, changed and written under one exclusive lock
// taken at once (a lock held is error 70); `change` returns the text to
// write.  Returns the text written.  When `change` throws, the file is left
// as it was.
std::string UpdateJackpot(Env& env, const std::string& path,
                          const std::function<std::string(std::int32_t)>& change);
