// visit_bench: visits of VPH on a pipe, as the host game's FOSSIL line hands
// a caller over.
//
// The start: the wall time from starting VPH to its title line on the link,
// over 200 starts (each visit is ended at its title, in the pause after
// it), beside the minimal door's (bench/minimal_door.cpp, static) from its
// start to its first line.  The two are started in turn, VPH then the
// minimal door, so that both meet the same machine, and the ratio is taken
// pair by pair; every other VPH start is made without the attach offer
// (VPH_ATTACH=off), which shows the offer's share.
//
// The purchase: the median processor time (user + system) of 200 whole
// visits with a purchase by the Gods, each on its own installation (after
// a first round that makes each installation's player file); the
// designed pauses (1 s after the title, 2 s when leaving) are sleeps and
// cost no processor time.  The visits of a round are started 120 ms apart
// (VISIT_BENCH_GAP_MS), so that no two sales run at the same moment: one
// purchase's own cost.  Then 100 more with 25 started at the same moment
// (VISIT_BENCH_SLOTS), whose sales all flush to the disk together: what a
// purchase costs while the disk's queue and the filesystem's locks are
// shared.  After each staggered round as many sales of sale_reference (the
// sale's writes and flushes alone, no lock, a static program) run one at a
// time: the least a purchase can cost, beside it on the same machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_install.h"
#include "signal_child.h"

namespace {

constexpr int kVisits = 200;
constexpr int kTogetherVisits = 100;
// Visits of a round, and of the rounds started at the same moment
// (VISIT_BENCH_SLOTS, default 25).
int Slots() {
  const char* text = std::getenv("VISIT_BENCH_SLOTS");
  const int slots = text != nullptr ? std::atoi(text) : 25;
  return slots >= 1 && slots <= kVisits ? slots : 25;
}
// Milliseconds between the starts of a staggered round (VISIT_BENCH_GAP_MS,
// default 120: more than a sale takes, flushes and all).
int GapMs() {
  const char* text = std::getenv("VISIT_BENCH_GAP_MS");
  const int gap = text != nullptr ? std::atoi(text) : 120;
  return gap >= 0 && gap <= 10000 ? gap : 120;
}

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Running {
  pid_t pid = -1;
  int in = -1, out = -1;
  double started = 0, title = -1;
  std::string seen;
};

Running Start(const std::string& root, int player) {
  WriteBenchDrop(root, 1, player, "Bench");
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
  Running r;
  r.started = NowMs();
  r.pid = fork();
  if (r.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    if (chdir(root.c_str()) != 0) _exit(127);
    // Each installation offers its node's screen in its own directory, as a
    // BBS's doors do, apart from the doors of anything else on the machine.
    setenv("VPH_ATTACH_DIR", (root + "/attach").c_str(), 1);
    execl((root + "/VPH").c_str(), "VPH", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  r.in = in[1];
  r.out = out[0];
  // Typed ahead: buy, let the Gods pick, any key at "Press a key".
  if (write(r.in, "pg ", 3) != 3) std::exit(1);
  return r;
}

// User plus system time of a process so far, from /proc/PID/schedstat
// (nanoseconds on the CPU); -1 when it cannot be read.
double RunTimeMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (!(in >> ns)) return -1;
  return ns / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Percentile90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}


// A start of the minimal door: the wall time to its first line, -1 when it
// gave none.
double MinimalStart() {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const double started = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(MINIMAL_DOOR, MINIMAL_DOOR, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  double first = -1;
  while (first < 0) {
    char chunk[4096];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
    if (seen.find("Minimal door ready\r\n") != std::string::npos) first = NowMs() - started;
  }
  SignalChild(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return first;
}

// A start of VPH to its title line: the wall time, -1 when it gave none.
double VphStart(const std::string& root, bool offered) {
  if (!offered) setenv("VPH_ATTACH", "off", 1);
  Running r = Start(root, 0);
  unsetenv("VPH_ATTACH");
  while (r.title < 0) {
    char chunk[4096];
    const ssize_t n = read(r.out, chunk, sizeof chunk);
    if (n <= 0) break;
    r.seen.append(chunk, static_cast<std::size_t>(n));
    if (r.seen.find("Varek's Wager Den v1.10\r\n") != std::string::npos) r.title = NowMs() - r.started;
  }
  SignalChild(r.pid, SIGKILL);
  waitpid(r.pid, nullptr, 0);
  close(r.in);
  close(r.out);
  return r.title;
}

// Rounds of whole visits with a purchase, `gap_ms` between the starts of a
// round; the processor time of each that bought, in `cpu_ms` (and as
// rusage counts it, in `tick_ms`).  Returns the visits that failed.
int Purchases(const std::vector<std::string>& roots, int visits, int gap_ms, int& player,
              std::vector<double>& cpu_ms, std::vector<double>& tick_ms) {
  const int slots = static_cast<int>(roots.size());
  int failed = 0;
  for (int done = 0; done < visits; done += slots) {
    std::vector<Running> runs;
    ++player;  // a player without a ticket on every installation
    for (int s = 0; s < slots; ++s) {
      runs.push_back(Start(roots[s], player));
      if (gap_ms > 0 && s + 1 < slots) usleep(static_cast<useconds_t>(gap_ms) * 1000);
    }
    int open = slots;
    while (open > 0) {
      std::vector<pollfd> fds;
      for (auto& r : runs) fds.push_back({r.out, POLLIN, 0});
      poll(fds.data(), fds.size(), 1000);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        Running& r = runs[i];
        if (r.out < 0 || fds[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t n = read(r.out, chunk, sizeof chunk);
        if (n > 0) {
          r.seen.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        close(r.out);
        r.out = -1;
        --open;
      }
    }
    for (auto& r : runs) {
      // The exited child is kept as a zombie long enough to read its run
      // time from /proc: the scheduler's nanosecond count, where rusage
      // counts in whole clock ticks on many kernels.
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOWAIT);
      const double ran = RunTimeMs(r.pid);
      int status = 0;
      rusage usage{};
      wait4(r.pid, &status, 0, &usage);
      close(r.in);
      const bool sold = r.seen.find("Current Jackpot is worth") != std::string::npos;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !sold || ran < 0) {
        ++failed;
        continue;
      }
      cpu_ms.push_back(ran);
      tick_ms.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
    }
  }
  return failed;
}

// The processor time of the sale's writes and flushes alone: sale_reference
// (the same writes and flushes, no lock, a static program) one at a time on
// an installation of its own: the whole process's, start and exit included,
// as for VPH (`whole_ms`), and the flushes' own as it reports them; -1 when
// it reported none.
double ReferenceSaleMs(const std::string& root, int player, double& whole_ms) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
  const std::string data = root + "/data/", host = root + "/host/", number = std::to_string(player);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    execl(SALE_REFERENCE, SALE_REFERENCE, data.c_str(), host.c_str(), number.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string seen;
  bool pressed = false;
  for (;;) {
    if (!pressed && seen.find("ready\n") != std::string::npos) {
      pressed = write(in[1], "g", 1) == 1;
    }
    const std::size_t sold = seen.find("sold ");
    if (sold != std::string::npos && seen.find('\n', sold) != std::string::npos) break;
    char chunk[256];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  close(in[1]);
  close(out[0]);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  whole_ms = RunTimeMs(pid);
  waitpid(pid, nullptr, 0);
  const std::size_t sold = seen.find("sold ");
  return sold == std::string::npos ? -1 : std::atof(seen.c_str() + sold + 5) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  // --starts: the start figures only (a few seconds).
  const bool starts_only = argc > 1 && std::string(argv[1]) == "--starts";
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/visit-bench-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  const int slots = Slots();
  std::vector<std::string> roots;
  for (int s = 0; s < slots; ++s) roots.push_back(MakeBenchInstall(base + "/" + std::to_string(s)));

  std::vector<double> title_ms, unoffered_ms, minimal_ms, ratios;
  int failed = 0;
  for (int visit = 0; visit < 2 * kVisits; ++visit) {
    const bool offered = visit % 2 == 0;
    const double title = VphStart(roots[0], offered);
    const double minimal = MinimalStart();
    if (title < 0 || minimal < 0) {
      ++failed;
      continue;
    }
    (offered ? title_ms : unoffered_ms).push_back(title);
    minimal_ms.push_back(minimal);
    if (offered) ratios.push_back(title / minimal);
  }
  if (starts_only) {
    std::filesystem::remove_all(base);
    if (title_ms.empty()) return 1;
    std::printf("start to title line: median %.2f ms, without the attach offer %.2f ms; minimal door "
                "%.2f ms; VPH / minimal, pair by pair: median %.2fx, 90th percentile %.2fx (goal: at "
                "most 1.4x at the 90th percentile)\n",
                Median(title_ms), Median(unoffered_ms), Median(minimal_ms), Median(ratios),
                Percentile90(ratios));
    return failed == 0 ? 0 : 1;
  }
  // A first round, not counted, makes each installation's PLAYER.VPH, as
  // a player's first visit does once.
  int player = 0;
  std::vector<double> cpu_ms, tick_ms, together_ms, together_tick_ms;
  failed += Purchases(roots, slots, GapMs(), player, cpu_ms, tick_ms);
  cpu_ms.clear();
  tick_ms.clear();
  // Each round of purchases is followed by as many reference sales, one at a
  // time, so that both meet the machine as it is at that moment.
  std::vector<double> flushes_ms, reference_ms;
  const std::string reference = base + "/reference";
  std::filesystem::create_directories(reference + "/data");
  std::filesystem::create_directories(reference + "/host");
  WriteLines(reference + "/data/GP.DAT", {" 2000"});
  for (int done = 0, sale = 0; done < kVisits; done += slots) {
    failed += Purchases(roots, slots, GapMs(), player, cpu_ms, tick_ms);
    for (int s = 0; s < slots; ++s, ++sale) {
      double whole = -1;
      const double ms = ReferenceSaleMs(reference, sale, whole);
      if (ms < 0 || whole < 0) continue;
      flushes_ms.push_back(ms);
      reference_ms.push_back(whole);
    }
  }
  failed += Purchases(roots, kTogetherVisits, 0, player, together_ms, together_tick_ms);
  std::filesystem::remove_all(base);
  if (title_ms.empty() || cpu_ms.empty() || together_ms.empty() || flushes_ms.empty()) {
    std::printf("no visit completed (%d failed)\n", failed);
    return 1;
  }
  std::printf("starts: %zu, purchases: %zu, failed: %d\n", title_ms.size() + unoffered_ms.size(),
              cpu_ms.size() + together_ms.size(), failed);
  std::printf("start to title line: median %.2f ms, 90th percentile %.2f ms\n", Median(title_ms),
              Percentile90(title_ms));
  if (!unoffered_ms.empty())
    std::printf("  without the attach offer: median %.2f ms (the offer: %.2f ms of the start)\n",
                Median(unoffered_ms), Median(title_ms) - Median(unoffered_ms));
  std::printf("minimal door, start to its first line: median %.2f ms; VPH / minimal, pair by pair: "
              "median %.2fx, 90th percentile %.2fx (goal: at most 1.4x at the 90th percentile)\n",
              Median(minimal_ms), Median(ratios), Percentile90(ratios));
  std::printf("processor time of a whole Gods purchase, %d ms apart: median %.2f ms, 90th percentile "
              "%.2f ms (goal: under 3 ms)\n",
              GapMs(), Median(cpu_ms), Percentile90(cpu_ms));
  std::printf("  the sale's writes and flushes alone (sale_reference, one at a time): median %.2f ms, "
              "%.2f ms with its start and exit; the whole purchase / that program: %.2fx (goal: at "
              "most 1.1x), / its flushes: %.2fx\n",
              Median(flushes_ms), Median(reference_ms), Median(cpu_ms) / Median(reference_ms),
              Median(cpu_ms) / Median(flushes_ms));
  std::printf("  (rusage of the same visits, whole clock ticks on some kernels: median %.2f ms)\n",
              Median(tick_ms));
  std::printf("  %d purchases at the same moment: median %.2f ms, 90th percentile %.2f ms\n", slots,
              Median(together_ms), Percentile90(together_ms));
  return failed == 0 ? 0 : 1;
}
