// Idle time given back: a small door on the door layer waits at a prompt for
// ten seconds, with its status rows kept up (the time field ticks), and the
// processor time it used is printed as a share of the wall time; then the
// time from a key written on the link to the prompt's answer coming back,
// median of 1,000 keys.  Goals: under 0.1 % and under 1 ms.  Two set-ups:
// FOSSIL mode on pipes (the local screen in memory), and local mode with the
// sysop's terminal on a pty (the status rows drawn by curses; the keys typed
// at the sysop's keyboard).  FOSSIL mode is measured with and without the
// sysop-attach socket offered (nobody attached), and as a telnet caller on a
// loopback TCP socket (the telnet link), and the figures are printed side by
// side at the end.
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "signal_child.h"
#include "tcp_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds the process has run on a processor (the scheduler's own count).
long long CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

// Reads from fd until text has arrived after from (an empty text: until
// there are more than from bytes); false after 5 seconds.
bool ReadUntil(int fd, std::string& got, const std::string& text, std::size_t from) {
  const auto start = Clock::now();
  while (text.empty() ? got.size() < from : got.find(text, from) == std::string::npos) {
    if (Clock::now() - start > std::chrono::seconds(5)) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

struct Door {
  pid_t pid = -1;
  int to_door = -1;    // keys go here
  int from_door = -1;  // the answers come from here
};

bool g_offer_socket = true;  // the attach socket of FOSSIL mode, for the next door started

void ChildEnvironment() {
  setenv("TERM", "xterm-256color", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("VPH_ATTACH", g_offer_socket ? "on" : "off", 1);
}

// The door with a loopback TCP connection as its standard input and output,
// as a telnet BBS hands it over: the link speaks telnet.
Door StartOnTcp(const char* probe) {
  int pair[2];
  if (!TcpPair(pair)) std::exit(2);
  const int line = pair[0];
  const int caller = pair[1];
  Door door;
  door.pid = fork();
  if (door.pid == 0) {
    dup2(line, 0);
    dup2(line, 1);
    close(line);
    close(caller);
    ChildEnvironment();
    execl(probe, probe, "1", "fossil", "ABQ", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(line);
  door.to_door = caller;
  door.from_door = caller;
  return door;
}

struct Figures {
  std::string name;
  double idle_percent = -1;
  double median_us = -1;
};
std::vector<Figures> g_figures;

Door StartOnPipes(const char* probe) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(2);
  Door door;
  door.pid = fork();
  if (door.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    ChildEnvironment();
    execl(probe, probe, "1", "fossil", "ABQ", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(in[0]);
  close(out[1]);
  door.to_door = in[1];
  door.from_door = out[0];
  return door;
}

Door StartOnTerminal(const char* probe) {
  int master = -1;
  winsize size{25, 80, 0, 0};
  Door door;
  door.pid = forkpty(&master, nullptr, nullptr, &size);
  if (door.pid == 0) {
    ChildEnvironment();
    execl(probe, probe, "0", "fossil", "ABQ", static_cast<char*>(nullptr));
    _exit(126);
  }
  door.to_door = master;
  door.from_door = master;
  return door;
}

// answer: the text that shows the prompt was answered ("" on a terminal: the
// first byte back).
void Measure(const char* name, Door door, const std::string& prompt, const std::string& answer) {
  std::string got;
  if (!ReadUntil(door.from_door, got, prompt, 0)) {
    std::printf("%s: the door did not come up\n", name);
    return;
  }
  // Let the start-up settle, then ten idle seconds.
  usleep(300000);
  const long long cpu0 = CpuNs(door.pid);
  const auto wall0 = Clock::now();
  const auto end = wall0 + std::chrono::seconds(10);
  while (Clock::now() < end) {  // keep the door's output drained
    pollfd p{door.from_door, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char chunk[4096];
      if (read(door.from_door, chunk, sizeof chunk) <= 0) break;
    }
  }
  const long long cpu1 = CpuNs(door.pid);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - wall0).count();
  std::printf("%s: idle at a prompt for %.1f s: %.3f ms of processor time, %.4f %% of the wall time (goal < 0.1 %%)\n",
              name, wall_ns / 1e9, static_cast<double>(cpu1 - cpu0) / 1e6,
              100.0 * static_cast<double>(cpu1 - cpu0) / wall_ns);
  g_figures.push_back({name, 100.0 * static_cast<double>(cpu1 - cpu0) / wall_ns, -1});

  std::vector<double> us;
  got.clear();
  for (int i = 0; i < 1000; ++i) {
    const std::size_t from = got.size();
    const auto t0 = Clock::now();
    if (write(door.to_door, "a", 1) != 1) break;
    if (answer.empty()) {
      // On the terminal curses draws only what changed, so the answer is the
      // first byte back; the door is done once its output stops.
      if (!ReadUntil(door.from_door, got, std::string(), from + 1)) break;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      for (;;) {
        pollfd p{door.from_door, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) break;
        char chunk[4096];
        if (read(door.from_door, chunk, sizeof chunk) <= 0) break;
      }
      continue;
    }
    if (!ReadUntil(door.from_door, got, answer, from)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!ReadUntil(door.from_door, got, prompt, got.find(answer, from))) break;
    if (got.size() > 65536) got.erase(0, got.size() - 4096);
  }
  if (us.empty()) {
    std::printf("%s: no answers came back\n", name);
  } else {
    std::sort(us.begin(), us.end());
    g_figures.back().median_us = us[us.size() / 2];
    std::printf("%s: %s, %zu keys: median %.1f us, 90th percentile %.1f us (goal median < 1000 us)\n",
                name, answer.empty() ? "key at the keyboard to the answer's first byte drawn"
                                     : "key on the link to the answer sent back",
                us.size(), us[us.size() / 2], us[us.size() * 9 / 10]);
  }
  if (write(door.to_door, "q", 1) != 1) SignalChild(door.pid, SIGTERM);
  const auto stop = Clock::now();
  int status = 0;
  while (waitpid(door.pid, &status, WNOHANG) == 0) {
    if (Clock::now() - stop > std::chrono::seconds(3)) {
      SignalChild(door.pid, SIGKILL);
      waitpid(door.pid, &status, 0);
      break;
    }
    pollfd p{door.from_door, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char chunk[4096];
      if (read(door.from_door, chunk, sizeof chunk) <= 0) usleep(10000);
    }
  }
  close(door.to_door);
  if (door.from_door != door.to_door) close(door.from_door);
}

}  // namespace

int main(int argc, char** argv) {
  const char* probe = argc > 1 ? argv[1] : IDLE_BENCH_PROBE;
  g_offer_socket = false;
  Measure("FOSSIL on pipes", StartOnPipes(probe), "Your choice? ", "Answer A");
  setenv("VPH_TELNET", "off", 1);
  Measure("TCP, telnet off", StartOnTcp(probe), "Your choice? ", "Answer A");
  unsetenv("VPH_TELNET");
  Measure("telnet on TCP", StartOnTcp(probe), "Your choice? ", "Answer A");
  g_offer_socket = true;
  Measure("FOSSIL on pipes, attach socket offered", StartOnPipes(probe), "Your choice? ", "Answer A");
  Measure("telnet on TCP, attach socket offered", StartOnTcp(probe), "Your choice? ", "Answer A");
  Measure("local, sysop's terminal on a pty", StartOnTerminal(probe), "Your choice?", "");
  std::printf("\n%-42s %12s %16s\n", "set-up", "idle share", "key to answer");
  for (const Figures& f : g_figures)
    std::printf("%-42s %10.4f %% %13.1f us\n", f.name.c_str(), f.idle_percent, f.median_us);
  return 0;
}
