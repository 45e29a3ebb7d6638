// bench/serve_bench: `hostgame serve` under a scripted attack on loopback.
// A legitimate caller (from 127.0.0.1) plays to the booth's menu six times:
// alone first (the limit: what a visit costs on this machine), then while
// 2,000 silent connections are held open and 50 more a second are opened and
// dropped, once from one address (127.0.0.2) and once spread over 500
// addresses (127.0.1.x and 127.0.2.x).  For each attempt: the seconds from
// connect to the booth, or the refusal the caller was given; the medians and
// their ratio to the caller alone.  Every connection goes to this machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_install.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSilent = 2000;
constexpr int kChurnPerSecond = 50;
constexpr int kAttempts = 6;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A connection to port from `from`; -1 when it could not be made.
int Connect(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Reads fd until `text` has come (true), the connection closes or the time
// is up (false); what came is added to `seen`.
bool WaitFor(int fd, const std::string& text, double seconds, std::string& seen) {
  const auto start = Clock::now();
  while (seen.find(text) == std::string::npos) {
    const double left = seconds - Since(start);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// One legitimate visit to the booth's menu, then "l" to leave; the seconds
// to the booth, or -1 with what the caller was told instead.
double CallToTheBooth(int port, std::string& told) {
  const auto start = Clock::now();
  const int fd = Connect(port, "127.0.0.1");
  if (fd < 0) {
    told = "no connection";
    return -1;
  }
  std::string seen;
  double took = -1;
  if (WaitFor(fd, "Play as player number: ", 8, seen)) {
    const std::string pick = "5\r\n";
    if (write(fd, pick.data(), pick.size()) == static_cast<ssize_t>(pick.size()) &&
        WaitFor(fd, "What do you wish to do? ", 8, seen)) {
      took = Since(start);
      if (write(fd, "l", 1) == 1) WaitFor(fd, "Goodbye.", 15, seen);
    }
  }
  if (took < 0) {
    const std::string::size_type full = seen.find("The server is full");
    told = full != std::string::npos ? seen.substr(full, seen.find('\r', full) - full)
                                     : "nothing in time (" + std::to_string(seen.size()) + " bytes)";
  }
  close(fd);
  return took;
}

std::string Spread(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The attempts of one phase: the median seconds to the booth (-1: never).
double Attempts(const char* phase, int port) {
  std::vector<double> times;
  int refused = 0;
  std::string last_told;
  for (int i = 0; i < kAttempts; ++i) {
    // A caller now and then, not a burst: a second between calls.
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string told;
    const double took = CallToTheBooth(port, told);
    if (took >= 0) {
      times.push_back(took);
    } else {
      ++refused;
      last_told = told;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%-34s booth %2zu of %d", phase, times.size(), kAttempts);
  if (!times.empty())
    std::printf(", seconds to the booth min %.3f median %.3f max %.3f", times.front(), Median(times), times.back());
  if (refused > 0) std::printf("; %d told: %s", refused, last_told.c_str());
  std::printf("\n");
  return Median(times);
}

// The attack of one phase: kSilent connections held open (address `from(i)`
// for the i-th) and a churn of kChurnPerSecond more a second until `stop`.
struct Attack {
  std::vector<int> held;
  std::atomic<bool> stop{false};
  std::atomic<long> churned{0};
  std::thread churn;

  template <class FromFn>
  Attack(int port, FromFn from) {
    for (int i = 0; i < kSilent; ++i) {
      const int fd = Connect(port, from(i));
      if (fd >= 0) held.push_back(fd);
    }
    churn = std::thread([this, port, from] {
      for (long n = 0; !stop; ++n) {
        const int fd = Connect(port, from(static_cast<int>(n % kSilent)));
        if (fd >= 0) {
          close(fd);
          ++churned;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kChurnPerSecond));
      }
    });
  }
  ~Attack() {
    stop = true;
    churn.join();
    for (int fd : held) close(fd);
  }
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();

  char dir[] = "/tmp/serve-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string root = MakeBenchInstall(dir);
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(HOSTGAME_PROGRAM, HOSTGAME_PROGRAM, root.c_str(), "serve", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string log;
  int port = 0;
  while (port == 0) {
    char chunk[256];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) return 1;
    log.append(chunk, static_cast<std::size_t>(n));
    const std::string::size_type at = log.find(" port ");
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) port = std::atoi(log.c_str() + at + 6);
  }
  // The server's log is read and dropped meanwhile, so that it never stalls on it.
  std::thread drain([fd = out[0]] {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });

  std::printf("hostgame serve on port %d (its defaults: 100 callers at once, 4 from one address)\n", port);
  const double alone = Attempts("alone (the limit)", port);
  double one = -1, spread = -1;
  long churned = 0;
  {
    Attack attack(port, [](int) { return std::string("127.0.0.2"); });
    std::printf("  %zu silent connections from 127.0.0.2 held open\n", attack.held.size());
    one = Attempts("attack from one address", port);
    churned += attack.churned;
  }
  {
    Attack attack(port, Spread);
    std::printf("  %zu silent connections from 500 addresses held open\n", attack.held.size());
    spread = Attempts("attack from 500 addresses", port);
    churned += attack.churned;
  }
  std::printf("  %ld connections churned (opened and dropped) meanwhile\n", churned);
  if (alone > 0 && one > 0) std::printf("ratio one address / alone: %.2f\n", one / alone);
  if (alone > 0 && spread > 0) std::printf("ratio 500 addresses / alone: %.2f\n", spread / alone);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  drain.join();
  std::filesystem::remove_all(dir);
  return 0;
}
