// Drawing benchmark: 150 winning tickets paid into mailboxes and a news file
// that are small, then about 1 MB each, with the drawing's journal kept as in
// a real run.  Mail and news are appended in place, so the cost of one winner
// must not grow with the size of the files; the figures printed show it.
// Timing only, nothing is asserted.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "books/draw_journal.h"
#include "console.h"
#include "host_files.h"
#include "records.h"
#include "scan.h"
#include "state.h"
#include "text.h"

namespace {

constexpr int kWinners = kLastPlayer - kFirstPlayer + 1;
constexpr int kRounds = 5;
constexpr DrawnNumbers kDrawn = {1, 2, 3, 4, 5, 6};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// About `size` bytes of host-game text lines.
std::string Filler(std::size_t size) {
  const std::string line = TextLine("`2  Somebody did something in the forest today.   `0-=-=-");
  std::string bytes;
  bytes.reserve(size + line.size());
  while (bytes.size() < size) bytes += line;
  return bytes;
}

// One drawing over fresh tickets; seconds spent in the scan.
double TimedDrawing() {
  for (int player = kFirstPlayer; player <= kLastPlayer; ++player) {
    WriteBytes(DataFile(g_draw.config, TicketName(player)), TextLines({" 1", " 2", " 3", " 9", " 9", " 9"}));
  }
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* null = std::fopen("/dev/null", "w");
  dup2(fileno(null), STDOUT_FILENO);
  auto start = std::chrono::steady_clock::now();
  ScanTickets(kDrawn);
  auto end = std::chrono::steady_clock::now();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(null);
  return std::chrono::duration<double>(end - start).count();
}

// Best of a few drawings with mailboxes and news of `existing` bytes.
double BestDrawing(std::size_t existing) {
  std::string root = (std::filesystem::temp_directory_path() / "vph-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return -1;
  root += "/";
  mkdir((root + "host").c_str(), 0755);
  mkdir((root + "data").c_str(), 0755);
  ResetDrawRun();
  g_draw.config.host_dir = root + "host/";
  g_draw.config.data_dir = root + "data/";
  g_draw.config.share = {"10", "25", "50", "100"};
  g_draw.config.reset_value = "500";
  g_draw.config.limit = "-1";
  g_draw.config.rollover_mode = "*";
  g_draw.progress_row = 7;
  WriteBytes(DataFile(g_draw.config, kJackpotFile), TextLine(" 100000"));
  const std::string filler = Filler(existing);
  for (int player = kFirstPlayer; player <= kLastPlayer; ++player) {
    WriteBytes(HostDir() + MailboxName(player), filler);
  }
  WriteBytes(HostDir() + kNewsFile, filler);
  // The drawing's journal, as a real run keeps it: every prize is noted on
  // the disk before its deposit line goes out.
  JournalState past;
  OpenJournal(PosixEnv(), DataFile(g_draw.config, kJournalFile), past);

  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    StartJournal();
    best = std::min(best, TimedDrawing());
  }
  CloseJournal();
  std::filesystem::remove_all(root);
  return best;
}

}  // namespace

int main() {
  ConsoleStartForTest(false);
  const std::size_t sizes[] = {200, 1 << 20};
  double per_winner[2];
  std::printf("VPHDRAW drawing with %d winning tickets (best of %d drawings)\n", kWinners, kRounds);
  std::printf("%-28s %12s %16s\n", "existing mailbox/news size", "total ms", "per winner us");
  for (int i = 0; i < 2; ++i) {
    double seconds = BestDrawing(sizes[i]);
    per_winner[i] = seconds / kWinners * 1e6;
    std::printf("%-28zu %12.2f %16.1f\n", sizes[i], seconds * 1e3, per_winner[i]);
  }
  std::printf("per-winner cost, 1 MB files against small ones: %.2f x\n", per_winner[1] / per_winner[0]);
  return 0;
}
