// buyers_bench: N buyers pressing G at the same moment on one installation
// (N = 10, 50, 150), VPH on pipes in FOSSIL mode, one player each, beside N
// copies of sale_reference doing the same writes and flushes with no lock, in
// the same run.
//
// Each VPH is started with "P" typed ahead, and once every one of them shows
// Varek's "Whadya Choose" the G of every buyer is written, one pipe after
// the other.  A sale lasts from its G to the "Press a key to Continue" after
// the sealed ticket, which the door sends once the ticket, the jackpot and
// the charge are in place.  The key is then given and the visit left to end.
// Sold: the visit ended with status 0 having shown the leaving scene's
// jackpot, and GP.DAT holds the starting 2,000 plus every price.  The
// reference's sale lasts from its byte to its "sold".
//
//   buyers_bench [--buyers 10,50,150] [--wait SECONDS]
//
// Sales per second: the sales sold over the time from the first G to the
// last sale's end.  Figures only: nothing here passes or fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_install.h"
#include "signal_child.h"

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Buyer {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string seen;
  double pressed = -1, done = -1;  // the G written; the sale's end seen
  int status = -1;
};

Buyer Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::string& attach_dir) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  Buyer b;
  b.pid = fork();
  if (b.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (!attach_dir.empty()) setenv("VPH_ATTACH_DIR", attach_dir.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  b.in = in[1];
  b.out = out[0];
  fcntl(b.out, F_SETFL, O_NONBLOCK);
  return b;
}

// Reads what every buyer sent until `until` holds for all of them or the
// deadline passes; `seen_now` is told of each new piece.  False on the
// deadline.
template <class Until, class Seen>
bool Gather(std::vector<Buyer>& buyers, double deadline, Until until, Seen seen_now) {
  for (;;) {
    bool all = true;
    for (const Buyer& b : buyers) all = all && until(b);
    if (all) return true;
    const double left = deadline - NowMs();
    if (left <= 0) return false;
    std::vector<pollfd> fds;
    std::vector<Buyer*> whose;
    for (Buyer& b : buyers) {
      if (b.out < 0 || until(b)) continue;
      fds.push_back({b.out, POLLIN, 0});
      whose.push_back(&b);
    }
    if (fds.empty()) return false;  // some ended before they got there
    poll(fds.data(), fds.size(), static_cast<int>(std::min(left, 1000.0)) + 1);
    const double now = NowMs();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Buyer& b = *whose[i];
      char chunk[8192];
      for (;;) {
        const ssize_t n = read(b.out, chunk, sizeof chunk);
        if (n > 0) {
          b.seen.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) {
          close(b.out);
          b.out = -1;
        }
        break;
      }
      seen_now(b, now);
    }
  }
}

void Press(std::vector<Buyer>& buyers, const char* key) {
  for (Buyer& b : buyers) {
    b.pressed = NowMs();
    if (write(b.in, key, 1) != 1) b.pressed = -1;
  }
}

void EndAll(std::vector<Buyer>& buyers, double deadline) {
  for (Buyer& b : buyers) {
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(b.pid, &status, WNOHANG);
      if (done == b.pid) {
        b.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (NowMs() > deadline) {
        SignalChild(b.pid, SIGKILL);
        waitpid(b.pid, &status, 0);
        b.status = -1;
        break;
      }
      usleep(5000);
    }
    if (b.in >= 0) close(b.in);
    if (b.out >= 0) close(b.out);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size()));
  return v[std::min(i, v.size() - 1)];
}

struct Figures {
  int sold = 0, of = 0;
  double per_second = 0, median = -1, p99 = -1, slowest = -1;
};

Figures Summarise(const std::vector<Buyer>& buyers, int sold) {
  Figures f;
  f.sold = sold;
  f.of = static_cast<int>(buyers.size());
  std::vector<double> sale;
  double first = -1, last = -1;
  for (const Buyer& b : buyers) {
    if (b.pressed < 0 || b.done < 0) continue;
    sale.push_back(b.done - b.pressed);
    first = first < 0 ? b.pressed : std::min(first, b.pressed);
    last = std::max(last, b.done);
  }
  if (!sale.empty() && last > first) f.per_second = 1000.0 * sold / (last - first);
  f.median = Percentile(sale, 0.5);
  f.p99 = Percentile(sale, 0.99);
  f.slowest = Percentile(sale, 1.0);
  return f;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Figures VphBuyers(const std::string& root, int n, double wait_ms) {
  MakeBenchInstall(root);
  for (int i = 0; i < n; ++i) WriteBenchDrop(root, i + 1, i, "Buyer " + std::to_string(i));
  std::vector<Buyer> buyers;
  for (int i = 0; i < n; ++i) buyers.push_back(Spawn({root + "/VPH", std::to_string(i + 1)}, root, root + "/attach"));
  Press(buyers, "p");
  const auto at_window = [](const Buyer& b) { return b.seen.find("Whadya Choose") != std::string::npos; };
  if (!Gather(buyers, NowMs() + 60000, at_window, [](Buyer&, double) {}))
    std::fprintf(stderr, "  not every buyer got to the window\n");
  Press(buyers, "g");
  const auto sold_shown = [](const Buyer& b) {
    return b.done >= 0 || b.out < 0;
  };
  Gather(buyers, NowMs() + wait_ms, sold_shown, [](Buyer& b, double now) {
    if (b.done < 0 && b.seen.find("Press a key to Continue") != std::string::npos) {
      b.done = now;
      if (write(b.in, " ", 1) != 1) {
      }
    }
  });
  // The leaving scene pauses 2 seconds; the output is gathered to the end.
  Gather(buyers, NowMs() + 15000, [](const Buyer& b) { return b.out < 0; }, [](Buyer&, double) {});
  EndAll(buyers, NowMs() + 5000);
  int sold = 0;
  for (const Buyer& b : buyers) {
    if (b.status == 0 && b.done >= 0 && b.seen.find("Current Jackpot is worth") != std::string::npos) ++sold;
  }
  const std::string gp = ReadFile(root + "/data/GP.DAT");
  const std::string expected = " " + std::to_string(2000 + 100 * sold) + "\r\n";
  if (gp != expected) std::fprintf(stderr, "  GP.DAT holds \"%s\" after %d sales\n", gp.c_str(), sold);
  return Summarise(buyers, sold);
}

Figures ReferenceBuyers(const std::string& root, int n, double wait_ms) {
  std::filesystem::create_directories(root + "/data");
  std::filesystem::create_directories(root + "/host");
  WriteLines(root + "/data/GP.DAT", {" 2000"});
  std::vector<Buyer> buyers;
  for (int i = 0; i < n; ++i)
    buyers.push_back(Spawn({SALE_REFERENCE, root + "/data/", root + "/host/", std::to_string(i)}, root, ""));
  const auto ready = [](const Buyer& b) { return b.seen.find("ready\n") != std::string::npos; };
  Gather(buyers, NowMs() + 30000, ready, [](Buyer&, double) {});
  Press(buyers, "g");
  Gather(buyers, NowMs() + wait_ms, [](const Buyer& b) { return b.done >= 0 || b.out < 0; },
         [](Buyer& b, double now) {
           if (b.done < 0 && b.seen.find("sold ") != std::string::npos) b.done = now;
         });
  EndAll(buyers, NowMs() + 5000);
  int sold = 0;
  for (const Buyer& b : buyers) sold += b.status == 0 && b.done >= 0 ? 1 : 0;
  return Summarise(buyers, sold);
}

std::vector<int> Sizes(const char* text) {
  std::vector<int> sizes;
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, ',')) {
    const int n = std::atoi(part.c_str());
    if (n >= 1 && n <= 150) sizes.push_back(n);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 50, 150};
  double wait_ms = 120000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--buyers") sizes = Sizes(argv[i + 1]);
    if (option == "--wait") wait_ms = 1000.0 * std::atof(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  // 150 doors and their pipes.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  setrlimit(RLIMIT_NOFILE, &files);
  char tmpl[] = "/tmp/buyers-bench-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  bool all_sold = true;
  std::printf("N buyers pressing G at once on one installation, beside N no-lock sales "
              "(sale_reference) in the same run\n");
  for (int n : sizes) {
    const std::string dir = base + "/" + std::to_string(n);
    const Figures ref = ReferenceBuyers(dir + "-reference", n, wait_ms);
    const Figures vph = VphBuyers(dir, n, wait_ms);
    all_sold = all_sold && vph.sold == n;
    std::printf("%3d buyers: sold %d of %d; %.1f sales/s against the reference's %.1f (%.2fx, goal at "
                "least 0.25x); a sale: median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms "
                "(goal: p99 at most 1000 ms); reference: median %.1f ms, p99 %.1f ms\n",
                n, vph.sold, vph.of, vph.per_second, ref.per_second,
                ref.per_second > 0 ? vph.per_second / ref.per_second : 0.0, vph.median, vph.p99,
                vph.slowest, ref.median, ref.p99);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(base);
  return all_sold ? 0 : 1;
}
