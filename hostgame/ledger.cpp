#include "ledger.h"

#include <sstream>

#include "file_io.h"
#include "text.h"

const char kLedgerFile[] = "STANDIN.DAT";

namespace {

std::vector<HostPlayer> SamplePlayers() {
  return {{0, 30, 500, 2000, "Bob the Bold"},
          {5, 30, 120, 1500, "Seth Able"},
          {12, 30, 80, 900, "Violet"}};
}

}  // namespace

std::vector<HostPlayer> ReadLedger(const std::string& host_dir) {
  const std::string path = host_dir + kLedgerFile;
  if (FEXIST(path) == 0) {
    WriteLedger(host_dir, SamplePlayers());
  }
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  std::istringstream in(ReadAll(file));
  file.Close();
  std::vector<HostPlayer> players;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    HostPlayer p;
    if (!(fields >> p.number >> p.minutes >> p.gold >> p.bank)) continue;
    std::getline(fields, p.name);
    p.name = Trim(p.name);
    players.push_back(p);
  }
  return players;
}

void WriteLedger(const std::string& host_dir, const std::vector<HostPlayer>& players) {
  std::vector<std::string> lines;
  for (const HostPlayer& p : players) {
    lines.push_back(std::to_string(p.number) + " " + std::to_string(p.minutes) + " " +
                    std::to_string(p.gold) + " " + std::to_string(p.bank) + " " + p.name);
  }
  const std::string bytes = TextLines(lines);
  FileHandle file = OpenFile(host_dir + kLedgerFile, OpenMode::kBytesShared);
  LockRange(file, 0, 0, true);
  WriteAt(file, 0, bytes);
  TruncateTo(file, static_cast<off_t>(bytes.size()));
  UnlockRange(file, 0, 0);
  file.Close();
}

HostPlayer* FindPlayer(std::vector<HostPlayer>& players, int number) {
  for (HostPlayer& p : players) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

bool ApplyBankLine(HostPlayer& player, const std::string& line) {
  if (line.rfind("`b", 0) != 0) return false;
  const bool charge = line.rfind("`b-", 0) == 0;
  const auto amount = static_cast<std::int64_t>(TextValue(line.substr(charge ? 3 : 2)));
  player.bank += charge ? -amount : amount;
  return true;
}
