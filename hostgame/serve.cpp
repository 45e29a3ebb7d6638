#include "serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "error.h"
#include "host_files.h"
#include "platform.h"
#include "telnet_link.h"
#include "text.h"

namespace {

volatile sig_atomic_t g_stop = 0;

extern "C" void OnStop(int) { g_stop = 1; }

constexpr int kPickTries = 3;
constexpr int kPickWaitMs = 120000;  // a caller who picks nobody for two minutes is let go

// Text for a telnet caller: every line end as CR LF.
std::string CallerText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void Say(Link& link, const std::string& text) {
  const std::string bytes = CallerText(text);
  link.Send(bytes.data(), bytes.size());
}

// One line of digits from the caller, echoed; false when the caller went
// away or kept silent.
bool ReadNumberLine(Link& link, std::string& line) {
  line.clear();
  int waited = 0;
  while (waited < kPickWaitMs) {
    if (link.CarrierLost()) return false;
    while (link.Available()) {
      const int c = link.Receive();
      if (c == '\r' || c == '\n') {
        Say(link, "\n");
        return true;
      }
      if ((c == 8 || c == 127) && !line.empty()) {
        line.pop_back();
        Say(link, "\b \b");
      } else if (c >= '0' && c <= '9' && line.size() < 4) {
        line += static_cast<char>(c);
        const char echo = static_cast<char>(c);
        link.Send(&echo, 1);
      }
    }
    pollfd p{link.PollFd(), POLLIN, 0};
    poll(&p, 1, 200);
    waited += 200;
  }
  return false;
}

// The players the caller may pick from, as the menu shows them.
std::string PlayerMenu(const std::vector<HostPlayer>& players) {
  std::ostringstream menu;
  for (const HostPlayer& p : players) menu << "  " << p.number << "  " << p.name << "\n";
  return menu.str();
}

// One caller on node: the pick, the visit, the mail pass.
int ServeCaller(const std::string& host_dir, int fd, int node, const ServeHooks& hooks) {
  std::unique_ptr<Link> link = MakeTelnetLink(MakeStdioLink(fd, fd));
  int status = 0;
  if (!link->Open(LinkSettings{}, status)) return 1;
  const std::string node_text = std::to_string(node);
  std::vector<HostPlayer> players = ReadLedger(host_dir);
  Say(*link, "\nLegend of the Red Dragon (stand-in), node " + node_text + ".\n\n" +
                 PlayerMenu(players) + "\n");
  HostPlayer* player = nullptr;
  for (int tries = 0; tries < kPickTries && player == nullptr; ++tries) {
    Say(*link, "Play as player number: ");
    std::string line;
    if (!ReadNumberLine(*link, line)) return 1;
    player = line.empty() ? nullptr : FindPlayer(players, std::stoi(line));
    if (player == nullptr) Say(*link, "No such player.\n");
  }
  if (player == nullptr) return 1;
  const int number = player->number;
  const std::string drop_path = host_dir + DropFileName(DropFileNode(node_text));
  WriteDropFile(drop_path, hooks.drop(*player));
  Say(*link, "\nYou walk into Varek's Wager Den...\n");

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
  Say(*link, "\n" + shown.str() + "\nGoodbye.\n");
  link->Close();
  return door_status == 0 ? 0 : 1;
}

int Listen(const std::string& address, int port, int& bound_port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    std::cerr << "hostgame: " << address << " is not an IPv4 address\n";
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 32) != 0) {
    std::cerr << "hostgame: cannot listen on " << address << ":" << port << ": " << std::strerror(errno) << "\n";
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port = ntohs(addr.sin_port);
  return fd;
}

int FreeNode(const std::set<int>& busy) {
  int node = 1;
  while (busy.count(node) != 0) ++node;
  return node;
}

}  // namespace

int ServeBooth(const std::string& host_dir, const std::string& address, int port,
               const ServeHooks& hooks) {
  int bound_port = 0;
  const int listener = Listen(address, port, bound_port);
  if (listener < 0) return 1;
  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::cout << "Serving the booth on " << address << " port " << bound_port << std::endl;
  std::cout << "Play with: telnet " << address << " " << bound_port << "   (Ctrl-C stops)" << std::endl;

  std::map<pid_t, int> nodes;  // the visit in progress on each node
  std::set<int> busy;
  while (g_stop == 0) {
    pollfd p{listener, POLLIN, 0};
    poll(&p, 1, 200);
    for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;) {
      std::cout << "Node " << nodes[done] << ": the caller left" << std::endl;
      busy.erase(nodes[done]);
      nodes.erase(done);
    }
    if (!(p.revents & POLLIN)) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int node = FreeNode(busy);
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
      close(listener);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      int status = 1;
      try {
        status = ServeCaller(host_dir, fd, node, hooks);
      } catch (const RunError& error) {
        std::cerr << "hostgame: node " << node << ": " << error.what() << "\n";
      }
      std::cout.flush();
      _exit(status);
    }
    close(fd);
    if (child > 0) {
      nodes[child] = node;
      busy.insert(node);
      std::cout << "Node " << node << ": a caller connected" << std::endl;
    }
  }
  close(listener);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  return 0;
}
