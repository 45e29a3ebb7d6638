/*
 * Reads and changes the jackpot kept as text on the first line of a file. ReadJackpot and
 * UpdateJackpot take and release the lock themselves, while HeldJackpotValue and
 * RewriteHeldJackpot work on a handle the caller has already locked.
 */
#include "books/jackpot.h"

#include "records.h"
#include "text.h"

std::int32_t ReadJackpot(Env& env, const std::string& path) {
  FileHandle gp = OpenLocked(env, path, OpenMode::kReadShared, false);
  const std::string bytes = env.ReadAll(gp, kJackpotFileBytes);
  env.Unlock(gp, 0, 0);
  gp.Close();
  return JackpotValue(FirstLine(bytes), path);
}

std::int32_t HeldJackpotValue(Env& env, const FileHandle& gp) {
  return JackpotValue(FirstLine(env.ReadAll(gp, kJackpotFileBytes)), gp.path());
}

void RewriteHeldJackpot(Env& env, const FileHandle& gp, const std::string& text) {
  JackpotValue(text, gp.path());  // never writes what the next reader would refuse
  env.Rewrite(gp, TextLine(text), kJackpotFileBytes);
  env.SyncFile(gp);
}

std::string UpdateJackpot(Env& env, const std::string& path,
                          const std::function<std::string(std::int32_t)>& change) {
  FileHandle gp = OpenLocked(env, path, OpenMode::kUpdate, true);
  // The exclusive lock spans read, change and flush, so two updates cannot start from the same
  // value. If change throws, nothing has been written.
  const std::string text = change(HeldJackpotValue(env, gp));
  RewriteHeldJackpot(env, gp, text);
  env.Unlock(gp, 0, 0);
  gp.Close();
  return text;
}
