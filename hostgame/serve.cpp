#include "serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "error.h"
#include "host_files.h"
#include "links/link_device.h"
#include "links/telnet.h"
#include "links/type_ahead.h"
#include "text.h"

namespace {

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};  // self-pipe: a byte for each SIGCHLD, SIGINT and SIGTERM

extern "C" void OnSignal(int signal_number) {
  if (signal_number != SIGCHLD) g_stop = 1;
  const int saved = errno;
  const char byte = 0;
  if (write(g_wake[1], &byte, 1) < 0) {
  }  // the pipe is full: a wake-up waits already
  errno = saved;
}

constexpr int kPickTries = 3;
// A caller who picks nobody in this time (two minutes unless the sysop says)
// is let go, and so is one who takes none of the menu's output for as long.
std::chrono::seconds g_pick_wait{120};
constexpr int kSendWaitMs = 1000;  // one wait for the caller to take output, between two checks

using Clock = std::chrono::steady_clock;

// Text for a telnet caller: every line end as CR LF.
std::string CallerText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// True once the connection is gone; reads nothing (the link's own carrier
// check would read a byte, which must be left for the door).
bool Gone(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Sends text before deadline; false when the caller went away or took
// too little of it in time.
bool Say(Link& link, const std::string& text, Clock::time_point deadline) {
  const std::string bytes = CallerText(text);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    sent += link.SendSome(bytes.data() + sent, bytes.size() - sent, kSendWaitMs);
    if (sent < bytes.size() && (Gone(link.PollFd()) || Clock::now() >= deadline)) return false;
  }
  return true;
}

// After a CR typed as CR LF or CR NUL, the second byte is taken off the
// connection too when it comes within a moment, so that the door does not
// get it as a key.
void TakeRestOfLineEnd(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 200) <= 0) return;
  char c = 0;
  if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && (c == '\n' || c == '\0'))
    recv(fd, &c, 1, MSG_DONTWAIT);
}

// One line of digits from the caller, echoed; false when the caller went
// away or the deadline passed.  Keys are taken a type-ahead's worth a pass,
// so that a caller who streams keys still meets the deadline and the check
// of the carrier.  Nothing after the line's CR is read: the connection is
// handed to the door at the start of what the caller typed next.
bool ReadNumberLine(Link& link, std::string& line, Clock::time_point deadline) {
  line.clear();
  for (;;) {
    if (link.CarrierLost()) return false;
    for (std::size_t taken = 0; taken < kTypeAheadBytes && link.Available(); ++taken) {
      const int c = link.Receive();
      if (c == '\r' || c == '\n') {
        if (c == '\r') TakeRestOfLineEnd(link.PollFd());
        return Say(link, "\n", deadline);
      }
      if ((c == 8 || c == 127) && !line.empty()) {
        line.pop_back();
        if (!Say(link, "\b \b", deadline)) return false;
      } else if (c >= '0' && c <= '9' && line.size() < 4) {
        line += static_cast<char>(c);
        if (!Say(link, std::string(1, static_cast<char>(c)), deadline)) return false;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{link.PollFd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
  }
}

// The players the caller may pick from, as the menu shows them.
std::string PlayerMenu(const std::vector<HostPlayer>& players) {
  std::ostringstream menu;
  for (const HostPlayer& p : players) menu << "  " << p.number << "  " << p.name << "\n";
  return menu.str();
}

// One caller on node: the pick, the visit, the mail pass.
int ServeCaller(const std::string& host_dir, int fd, int node, const ServeHooks& hooks) {
  // The menu reads the connection one key at a time, so that the door is
  // handed the connection with nothing of what follows the number line read.
  std::unique_ptr<Link> link = MakeTelnetStdioLink(fd, fd, TelnetReading::kUpToEachKey);
  int status = 0;
  if (!link->Open(LinkSettings{}, status)) return 1;
  const std::string node_text = std::to_string(node);
  std::vector<HostPlayer> players = ReadLedger(host_dir);
  auto deadline = Clock::now() + g_pick_wait;
  if (!Say(*link, "\nLegend of the Red Dragon (stand-in), node " + node_text + ".\n\n" +
                      PlayerMenu(players) + "\n", deadline))
    return 1;
  HostPlayer* player = nullptr;
  for (int tries = 0; tries < kPickTries && player == nullptr; ++tries) {
    deadline = Clock::now() + g_pick_wait;
    if (!Say(*link, "Play as player number: ", deadline)) return 1;
    std::string line;
    if (!ReadNumberLine(*link, line, deadline)) return 1;
    player = line.empty() ? nullptr : FindPlayer(players, std::stoi(line));
    if (player == nullptr && !Say(*link, "No such player.\n", deadline)) return 1;
  }
  if (player == nullptr) return 1;
  const int number = player->number;
  const std::string drop_path = host_dir + DropFileName(DropFileNode(node_text));
  WriteDropFile(drop_path, hooks.drop(*player));
  if (!Say(*link, "\nYou walk into Varek's Wager Den...\n", deadline)) return 1;

  const int door_status = hooks.run_door(node_text, fd);

  std::ostringstream shown;
  std::streambuf* old = std::cout.rdbuf(shown.rdbuf());
  try {
    if (door_status != 0) std::cout << "VPH ended with status " << door_status << "\n";
    hooks.after_visit(number, drop_path);
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  Say(*link, "\n" + shown.str() + "\nGoodbye.\n", Clock::now() + g_pick_wait);
  link->Close();
  return door_status == 0 ? 0 : 1;
}

int Listen(const std::string& address, int port, int& bound_port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    std::cerr << "hostgame: " << address << " is not an IPv4 or IPv6 address\n";
    return -1;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  const int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, addr, length) != 0 || listen(fd, 128) != 0) {
    std::cerr << "hostgame: cannot listen on " << address << " port " << port << ": "
              << std::strerror(errno) << "\n";
    if (fd >= 0) close(fd);
    return -1;
  }
  getsockname(fd, addr, &length);
  bound_port = ntohs(addr->sa_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

int FreeNode(const std::set<int>& busy) {
  int node = 1;
  while (busy.count(node) != 0) ++node;
  return node;
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = signal_number == SIGCHLD ? SA_RESTART | SA_NOCLDSTOP : 0;
  sigaction(signal_number, &action, nullptr);
}

// One caller's process: a session of its own, so that the keys of the
// server's terminal (Ctrl-C, Ctrl-\) and its hang-up never reach a visit.
[[noreturn]] void RunVisit(const std::string& host_dir, int listener, int fd, int node,
                           const ServeHooks& hooks) {
  setsid();
  close(listener);
  close(g_wake[0]);
  close(g_wake[1]);
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) Handle(sig, SIG_DFL);
  int status = 1;
  try {
    status = ServeCaller(host_dir, fd, node, hooks);
  } catch (const RunError& error) {
    std::cerr << "hostgame: node " << node << ": " << error.what() << "\n";
  }
  std::cout.flush();
  _exit(status);
}

}  // namespace

int ServeBooth(const std::string& host_dir, const std::string& address, int port,
               int pick_wait_seconds, const ServeHooks& hooks) {
  g_pick_wait = std::chrono::seconds(pick_wait_seconds);
  int bound_port = 0;
  const int listener = Listen(address, port, bound_port);
  if (listener < 0) return 1;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listener);
    return 1;
  }
  g_stop = 0;
  Handle(SIGINT, OnSignal);
  Handle(SIGTERM, OnSignal);
  Handle(SIGCHLD, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  const std::string shown = address.find(':') == std::string::npos ? address : "[" + address + "]";
  std::cout << "Serving the booth on " << shown << " port " << bound_port << std::endl;
  std::cout << "Play with: telnet " << address << " " << bound_port << "   (Ctrl-C stops)" << std::endl;

  std::map<pid_t, int> nodes;  // the visit in progress on each node
  std::set<int> busy;
  while (g_stop == 0) {
    // Asleep until a caller connects or a signal comes.
    pollfd p[2] = {{listener, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    poll(p, 2, -1);
    char drained[64];
    while (read(g_wake[0], drained, sizeof drained) > 0) {
    }
    for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;) {
      std::cout << "Node " << nodes[done] << ": the caller left" << std::endl;
      busy.erase(nodes[done]);
      nodes.erase(done);
    }
    if (g_stop != 0 || !(p[0].revents & POLLIN)) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int node = FreeNode(busy);
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) RunVisit(host_dir, listener, fd, node, hooks);
    close(fd);
    if (child > 0) {
      nodes[child] = node;
      busy.insert(node);
      std::cout << "Node " << node << ": a caller connected" << std::endl;
    }
  }
  close(listener);
  Handle(SIGCHLD, SIG_DFL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  close(g_wake[0]);
  close(g_wake[1]);
  return 0;
}
