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
#include <climits>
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
// A visit's process tells the server its caller typed a first key: its pid
// on this pipe.  Until then the server may give its place to a new caller
// (SIGUSR1, which sets g_give_way in the visit).
int g_typed[2] = {-1, -1};
volatile sig_atomic_t g_give_way = 0;

extern "C" void OnGiveWay(int) { g_give_way = 1; }

bool g_typed_once = false;  // in a visit: its caller has typed

// The first key of the caller, told the server once.
void NoteTyped() {
  if (g_typed_once) return;
  g_typed_once = true;
  const pid_t self = getpid();
  if (write(g_typed[1], &self, sizeof self) < 0) {
  }  // the server is gone or behind: the place merely stays open to a new caller
}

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
// is let go, and so is one who takes none of the menu's output for as long;
// one who types nothing at the menu for quiet_seconds goes sooner.
ServeLimits g_limits;
constexpr int kSendWaitMs = 1000;  // one wait for the caller to take output, between two checks
constexpr int kGiveWayAfterSeconds = 1;  // typing nothing, at a full server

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
// away, the deadline passed or no key came for the quiet time (the caller is
// told so).  Keys are taken a type-ahead's worth a pass,
// so that a caller who streams keys still meets the deadline and the check
// of the carrier.  Nothing after the line's CR is read: the connection is
// handed to the door at the start of what the caller typed next.
bool ReadNumberLine(Link& link, std::string& line, Clock::time_point deadline) {
  line.clear();
  const std::chrono::seconds quiet{g_limits.quiet_seconds};
  Clock::time_point quiet_end = Clock::now() + quiet;
  for (;;) {
    if (link.CarrierLost()) return false;
    if (g_give_way != 0 && !g_typed_once) {
      Say(link, "\nThe server is full, and you typed nothing: your place goes to another caller. "
                "Please call again later.\n",
          Clock::now() + std::chrono::seconds(1));
      return false;
    }
    for (std::size_t taken = 0; taken < kTypeAheadBytes && link.Available(); ++taken) {
      const int c = link.Receive();
      NoteTyped();
      quiet_end = Clock::now() + quiet;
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
    if (Clock::now() >= quiet_end) {
      const int seconds = g_limits.quiet_seconds;
      Say(link, "\nNo key for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                    ": goodbye.\n",
          Clock::now() + std::chrono::seconds(1));
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(deadline, quiet_end) - Clock::now());
    if (Clock::now() >= deadline) return false;
    pollfd p{link.PollFd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000)));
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
  const std::chrono::seconds pick_wait{g_limits.pick_wait_seconds};
  auto deadline = Clock::now() + pick_wait;
  if (!Say(*link, "\nLegend of the Red Dragon (stand-in), node " + node_text + ".\n\n" +
                      PlayerMenu(players) + "\n", deadline))
    return 1;
  HostPlayer* player = nullptr;
  for (int tries = 0; tries < kPickTries && player == nullptr; ++tries) {
    deadline = Clock::now() + pick_wait;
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
  Say(*link, "\n" + shown.str() + "\nGoodbye.\n", Clock::now() + pick_wait);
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
  // The longest queue the system allows, so that a burst of callers waits
  // for accept rather than being dropped by the kernel.
  int backlog = SOMAXCONN;
  if (FILE* limit = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int system_limit = 0;
    if (std::fscanf(limit, "%d", &system_limit) == 1 && system_limit > backlog) backlog = system_limit;
    std::fclose(limit);
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  const int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, addr, length) != 0 || listen(fd, backlog) != 0) {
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

// The caller's address as a text, an IPv4 address the same however it came
// (a v4-mapped IPv6 address is its IPv4 address).
std::string PeerAddress(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

// One plain line to a caller over a cap, then the close; never waits for a
// caller who reads nothing.
void Refuse(int fd, const std::string& why) {
  const std::string line = "\r\n" + why + " Please call again later.\r\n";
  if (send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
  }  // gone already, or not reading: the close says the rest
  shutdown(fd, SHUT_WR);
  close(fd);
}

// The server's log of refusals: at most one line a second, with the count of
// those passed over since, so that a flood of callers cannot flood the log.
class RefusalLog {
 public:
  void Note(const std::string& address, const std::string& why) {
    const auto now = Clock::now();
    if (now - last_ < std::chrono::seconds(1)) {
      ++unlogged_;
      return;
    }
    std::cout << "A caller from " << address << " refused: " << why;
    if (unlogged_ > 0) std::cout << " (and " << unlogged_ << " more since the last line)";
    std::cout << std::endl;
    last_ = now;
    unlogged_ = 0;
  }

 private:
  Clock::time_point last_ = Clock::now() - std::chrono::hours(1);
  long unlogged_ = 0;
};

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
  close(g_typed[0]);
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) Handle(sig, SIG_DFL);
  Handle(SIGUSR1, OnGiveWay);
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
               const ServeLimits& limits, const ServeHooks& hooks) {
  g_limits = limits;
  g_limits.callers = std::clamp(limits.callers, 1, kHighestServedNode);
  int bound_port = 0;
  const int listener = Listen(address, port, bound_port);
  if (listener < 0) return 1;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(g_typed, O_CLOEXEC | O_NONBLOCK) != 0) {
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

  struct Visit {
    int node;
    std::string address;  // the caller's
    Clock::time_point start;
    bool typed = false;      // the caller typed a key: the place is the caller's
    bool giving_way = false; // asked to make room for a new caller
  };
  // With every place taken, the caller who has typed nothing for longest, and
  // for a second at least, makes room for a new one: connections held open in
  // silence, from however many addresses, then keep no caller out, and a new
  // caller has about as many seconds to type as places are held open for
  // each one a second that the attack opens.
  const auto give_way_after = std::chrono::seconds(kGiveWayAfterSeconds);
  std::map<pid_t, Visit> visits;  // the visit in progress in each process
  std::set<int> busy;
  std::map<std::string, int> per_address;  // visits in progress from each address
  RefusalLog refusals;
  while (g_stop == 0) {
    // Asleep until a caller connects or a signal comes.
    pollfd p[3] = {{listener, POLLIN, 0}, {g_wake[0], POLLIN, 0}, {g_typed[0], POLLIN, 0}};
    poll(p, 3, -1);
    char drained[64];
    while (read(g_wake[0], drained, sizeof drained) > 0) {
    }
    for (pid_t typed = 0; read(g_typed[0], &typed, sizeof typed) == static_cast<ssize_t>(sizeof typed);) {
      const auto visit = visits.find(typed);
      if (visit == visits.end()) continue;
      visit->second.typed = true;
      visit->second.giving_way = false;  // typed before it could make room: it keeps its place
    }
    for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;) {
      const auto visit = visits.find(done);
      if (visit == visits.end()) continue;
      std::cout << "Node " << visit->second.node << ": the caller left" << std::endl;
      busy.erase(visit->second.node);
      if (--per_address[visit->second.address] <= 0) per_address.erase(visit->second.address);
      visits.erase(visit);
    }
    if (g_stop != 0 || !(p[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: a moment's pause rather than a busy loop.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) poll(nullptr, 0, 100);
      continue;
    }
    const std::string from = PeerAddress(peer);
    const int node = FreeNode(busy);
    int taken = 0;  // places held, but by those already making room
    auto silent = visits.end();
    for (auto v = visits.begin(); v != visits.end(); ++v) {
      if (v->second.giving_way) continue;
      ++taken;
      if (!v->second.typed && (silent == visits.end() || v->second.start < silent->second.start)) silent = v;
    }
    if (taken >= g_limits.callers && silent != visits.end() &&
        Clock::now() - silent->second.start >= give_way_after && node <= kHighestServedNode) {
      kill(silent->first, SIGUSR1);  // a visit of ours, still at the menu
      silent->second.giving_way = true;
      --taken;
    }
    if (taken >= g_limits.callers || node > kHighestServedNode) {
      const std::string why = "The server is full (" + std::to_string(g_limits.callers) +
                              " callers at once).";
      Refuse(fd, why);
      refusals.Note(from, why);
      continue;
    }
    const auto from_count = per_address.find(from);
    if (from_count != per_address.end() && from_count->second >= g_limits.per_address) {
      const std::string why = "The server is full for your address (" +
                              std::to_string(g_limits.per_address) + " callers at once from one address).";
      Refuse(fd, why);
      refusals.Note(from, why);
      continue;
    }
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) RunVisit(host_dir, listener, fd, node, hooks);
    close(fd);
    if (child > 0) {
      visits[child] = {node, from, Clock::now()};
      busy.insert(node);
      ++per_address[from];
      std::cout << "Node " << node << ": a caller connected" << std::endl;
    }
  }
  close(listener);
  Handle(SIGCHLD, SIG_DFL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  close(g_wake[0]);
  close(g_wake[1]);
  close(g_typed[0]);
  close(g_typed[1]);
  return 0;
}
