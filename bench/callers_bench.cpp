// callers_bench: 500 telnet callers connecting to `hostgame serve` at the
// same moment on the loopback, beside a reference server in the same run
// that listens with a backlog of 512 and, like the stand-in, forks a process
// for each caller that greets it.  A caller counts once the stand-in's
// greeting ("Legend of the Red Dragon", the title the host game shows before
// its player menu) has reached it; the figures are how many got it within
// the wait, the median and the time by which the last one had it.
//
//   callers_bench [--callers 500] [--wait SECONDS]
//
// The callers' connects are all started before any is read from.  Figures
// only: nothing here passes or fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

const char kGreeting[] = "Legend of the Red Dragon";

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Result {
  int greeted = 0, of = 0;
  double median = -1, last = -1;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// n callers connect to port at once; each is read until the greeting.
Result Call(int port, int n, double wait_ms) {
  struct Caller {
    int fd = -1;
    std::string seen;
    double greeted = -1;
  };
  std::vector<Caller> callers(static_cast<std::size_t>(n));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const double start = NowMs();
  for (Caller& c : callers) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) continue;
    connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // EINPROGRESS
  }
  int left = n;
  while (left > 0 && NowMs() - start < wait_ms) {
    std::vector<pollfd> fds;
    std::vector<Caller*> whose;
    for (Caller& c : callers) {
      if (c.fd < 0 || c.greeted >= 0) continue;
      fds.push_back({c.fd, POLLIN, 0});
      whose.push_back(&c);
    }
    if (fds.empty()) break;
    poll(fds.data(), fds.size(), 200);
    const double now = NowMs();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Caller& c = *whose[i];
      char chunk[4096];
      const ssize_t got = read(c.fd, chunk, sizeof chunk);
      if (got > 0) {
        c.seen.append(chunk, static_cast<std::size_t>(got));
        if (c.seen.find(kGreeting) != std::string::npos) {
          c.greeted = now - start;
          --left;
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(c.fd);  // refused or reset: it does not count
        c.fd = -1;
        --left;
      }
    }
  }
  Result r;
  r.of = n;
  std::vector<double> times;
  for (Caller& c : callers) {
    if (c.greeted >= 0) times.push_back(c.greeted);
    if (c.fd >= 0) close(c.fd);
  }
  r.greeted = static_cast<int>(times.size());
  r.median = Percentile(times, 0.5);
  r.last = Percentile(times, 1.0);
  return r;
}

// The reference: backlog 512, a forked process a caller that greets it and
// waits for it to hang up.  Returns the server's pid; `port` is its port.
pid_t ReferenceServer(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 512) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    std::perror("reference server");
    std::exit(2);
  }
  port = ntohs(at.sin_port);
  const pid_t server = fork();
  if (server == 0) {
    signal(SIGCHLD, SIG_IGN);  // no zombies
    for (;;) {
      const int caller = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller < 0) continue;
      if (fork() == 0) {
        const std::string line = std::string("\r\n") + kGreeting + " (reference), node 1.\r\n";
        if (write(caller, line.data(), line.size()) < 0) _exit(1);
        char c;
        while (read(caller, &c, 1) > 0) {
        }
        _exit(0);
      }
      close(caller);
    }
  }
  close(fd);
  return server;
}

// `hostgame serve` on a free loopback port of its own installation.
pid_t StandInServer(const std::string& root, int& port) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/prog");
  fs::create_directories(root + "/host");
  fs::create_directories(root + "/data");
  fs::copy_file(VPH_PROGRAM, root + "/prog/VPH", fs::copy_options::overwrite_existing);
  WriteLines(root + "/prog/VPH.CFG", {root + "/host/", root + "/data/", "r", "100", "01", "05", "15",
                                      "5", "1000", "-1", "*"});
  WriteLines(root + "/data/GP.DAT", {" 2000"});
  WriteLines(root + "/host/STANDIN.DAT", {"0 30 100 1000 Caller"});
  const std::string log = root + "/serve.log";
  const pid_t server = fork();
  if (server == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("VPH_ATTACH_DIR", (root + "/attach").c_str(), 1);
    // Every caller comes from 127.0.0.1: the caps on callers and on one
    // address are raised to the burst, so that the queue is what is measured.
    execl(HOSTGAME_PROGRAM, HOSTGAME_PROGRAM, (root + "/prog").c_str(), "serve", "0", "--address",
          "127.0.0.1", "--max-callers", "500", "--max-per-address", "500", static_cast<char*>(nullptr));
    _exit(127);
  }
  port = 0;
  for (int tries = 0; tries < 1000 && port == 0; ++tries) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    const std::string shown = s.str();
    const std::size_t at = shown.find(" port ");
    if (at != std::string::npos && shown.find('\n', at) != std::string::npos)
      port = std::atoi(shown.c_str() + at + 6);
    if (port == 0) usleep(10000);
  }
  return server;
}

void Stop(pid_t server) {
  SignalChild(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 500;
  double wait_ms = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--callers") n = std::max(1, std::min(2000, std::atoi(argv[i + 1])));
    if (option == "--wait") wait_ms = 1000.0 * std::atof(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  setrlimit(RLIMIT_NOFILE, &files);
  char tmpl[] = "/tmp/callers-bench-XXXXXX";
  const std::string base = mkdtemp(tmpl);

  int ref_port = 0;
  const pid_t ref = ReferenceServer(ref_port);
  const Result reference = Call(ref_port, n, wait_ms);
  SignalChild(ref, SIGKILL);
  waitpid(ref, nullptr, 0);

  int port = 0;
  const pid_t server = StandInServer(base + "/standin", port);
  Result standin;
  if (port > 0) standin = Call(port, n, wait_ms);
  Stop(server);
  std::filesystem::remove_all(base);
  if (port == 0) {
    std::printf("hostgame serve did not start\n");
    return 1;
  }
  std::printf("%d callers connecting at once: hostgame serve greeted %d within %.0f s, median %.1f ms, "
              "the last after %.1f ms (goal: all within 1000 ms); reference server (backlog 512): %d, "
              "median %.1f ms, the last after %.1f ms\n",
              n, standin.greeted, wait_ms / 1000, standin.median, standin.last, reference.greeted,
              reference.median, reference.last);
  return standin.greeted == n ? 0 : 1;
}
