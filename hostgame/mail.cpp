#include "mail.h"

#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "host_files.h"

namespace {

constexpr int kMailLockWaitMs = 5000;  // for an append under way to end
// The most of a mailbox or of the news the stand-in reads at once.
constexpr std::size_t kHostTextBytes = 16u << 20;

}  // namespace

std::vector<std::string> TakeMail(const std::string& host_dir, int player) {
  const std::string path = host_dir + MailboxName(player);
  FileHandle file;
  // An append under way holds the lock for a moment: waited for in the
  // lock's queue, five seconds at most (then error 70: the mail pass tries
  // again later).  A mailbox that is not there is not made.
  try {
    file = OpenLockedWithin(path, OpenMode::kUpdate, true, kMailLockWaitMs);
  } catch (const RunError& error) {
    if (error.code == kFileNotFound) return {};
    throw;
  }
  const std::string bytes = ReadAll(file, kHostTextBytes);
  // An empty mailbox is left untouched: a sale that died while mailing
  // tells by the mailbox's change time whether its message can be there.
  if (!bytes.empty()) TruncateTo(file, 0);
  UnlockRange(file, 0, 0);
  file.Close();
  return HostLines(bytes);
}

std::vector<std::string> HostLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < bytes.size()) {
    std::string::size_type end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> ReadHostLines(const std::string& path) {
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  const std::string bytes = ReadAll(file, kHostTextBytes);
  file.Close();
  return HostLines(bytes);
}

std::string ShowColours(const std::string& line, bool terminal) {
  // The codes of the host game's mail and news: `1 to `9 and `0, `! to `%.
  static const std::string kCodes = "1234567890!@#$%";
  static const char* const kAnsi[] = {"0;34", "0;32", "0;36", "0;31", "0;35", "0;33", "0;37",
                                      "1;30", "1;34", "1;32", "1;36", "1;31", "1;35", "1;33",
                                      "1;37"};
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '`' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const char code = line[++i];
    const auto at = kCodes.find(code);
    if (terminal && at != std::string::npos) out += "\x1b[" + std::string(kAnsi[at]) + "m";
    if (terminal && code == '.') out += "\x1b[0m";
  }
  if (terminal) out += "\x1b[0m";
  return out;
}
