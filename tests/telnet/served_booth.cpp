/*
 * Builds a throwaway installation on disk, runs the server against it as a child process, and
 * plays callers over plain TCP sockets. The constructor writes the data files before it forks and
 * then learns the port from the child's log, so a test must see a nonzero port before it connects.
 * Later checks read the same directory: the ledger for balances, the log for messages. A caller
 * gathers all it reads in one growing buffer that its waits search, and its closed flag cuts those
 * waits short.
 */
#include "served_booth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "text.h"
#include "signal_child.h"

ServedBooth::ServedBooth(const std::vector<StandInPlayer>& players,
                         const std::vector<std::string>& serve_args) {
  for (const char* d : {"prog", "host", "data"}) mkdir((dir_ / d).c_str(), 0755);
  std::filesystem::copy_file(VPH_PATH, Prog("VPH"));
  chmod(Prog("VPH").c_str(), 0755);
  WriteFileBytes(Prog("VPH.CFG"), TextLines({dir_ / "host/", dir_ / "data/", "reserved", "100", "01",
                                             "05", "15", "5", "1000", "5000000", "*"}));
  WriteFileBytes(Data("GP.DAT"), " 1000\r\n");
  std::vector<std::string> ledger;
  // The name goes last because it may hold spaces, as in "5 30 100 1500 Seth Able"; Bank() relies
  // on the bank being the fourth number.
  for (const StandInPlayer& p : players)
    ledger.push_back(std::to_string(p.number) + " 30 100 " + std::to_string(p.bank) + " " + p.name);
  WriteFileBytes(Host("STANDIN.DAT"), TextLines(ledger));

  const std::string log = dir_ / "serve.log";
  server_ = fork();
  if (server_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // Set after the fork, so the test process keeps its own environment.
    setenv("VPH_ATTACH_DIR", AttachDir().c_str(), 1);
    std::vector<std::string> args = {HOSTGAME_PATH, dir_ / "prog", "serve", "0"};
    args.insert(args.end(), serve_args.begin(), serve_args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must be complete before this loop.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(HOSTGAME_PATH, argv.data());
    // Reached only if execv fails; _exit skips the exit handlers inherited from the test process.
    _exit(127);
  }
  // The first line of the server's log names the port.
  for (int tries = 0; tries < 500 && port_ == 0; ++tries) {
    const std::string shown = PathExists(log) ? ReadFileBytes(log) : "";
    const std::size_t at = shown.find(" port ");
    // Without the newline check, a half-written 40123 could be read as 401. If no port shows
    // within 500 tries, about five seconds, port_ stays 0.
    if (at != std::string::npos && shown.find('\n', at) != std::string::npos)
      port_ = std::atoi(shown.c_str() + at + 6);
    if (port_ == 0) usleep(10000);
  }
}

ServedBooth::~ServedBooth() { Stop(); }

void ServedBooth::Stop() {
  // Lets the destructor follow an explicit Stop() harmlessly, and covers a failed fork, which
  // leaves -1.
  if (server_ <= 0) return;
  SignalChild(server_, SIGTERM);
  int status = 0;
  waitpid(server_, &status, 0);
  server_ = -1;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool ServedBooth::WaitForLog(const std::string& line, int ms) const {
  const std::string log = dir_ / "serve.log";
  for (int waited = 0; waited < ms; waited += 10) {
    // The whole log is searched each time, so a line written before the call counts too.
    if (ReadFileBytes(log).find(line + "\n") != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

pid_t ServedBooth::DoorPid() const {
  // The exe links in /proc hold resolved paths, so this side must be resolved as well.
  const std::string door = std::filesystem::weakly_canonical(Prog("VPH")).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // With an error code, a process that has exited or may not be inspected is skipped instead of
    // throwing.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe.string() == door) return static_cast<pid_t>(std::atoi(name.c_str()));
  }
  return -1;
}

long ServedBooth::Bank(int number) const {
  std::istringstream in(ReadFileBytes(dir_ / "host/STANDIN.DAT"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long n = 0, minutes = 0, gold = 0, bank = 0;
    if (fields >> n >> minutes >> gold >> bank && n == number) return bank;
  }
  return -1;
}

Caller::Caller(int port, const char* address, const char* from) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(sockaddr_in);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
  } else {
    inet_pton(AF_INET6, address, &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  }
  fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The source port stays zero, so the system picks one; bind must precede connect.
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    close(fd_);
    fd_ = -1;
    closed = true;
  }
}

Caller::~Caller() {
  if (fd_ >= 0) close(fd_);
}

bool Caller::WaitFor(const std::string& text, int ms, std::size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto seen = [&] { return received.size() >= from && received.find(text, from) != std::string::npos; };
  while (!seen() && !closed && std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    // Short polls bring the loop back to its deadline even when nothing arrives.
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[8192];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      closed = true;
      break;
    }
    received.append(chunk, static_cast<std::size_t>(n));
  }
  // Text that came just before the connection closed still counts.
  return seen();
}

bool Caller::WaitClosed(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!closed && std::chrono::steady_clock::now() < end) Drain(50);
  return closed;
}

void Caller::Send(const std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test program.
  if (fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) closed = true;
}

std::size_t Caller::SendNow(const std::string& bytes) {
  if (fd_ < 0) return 0;
  const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A full send buffer is no failure: the result is 0 and the connection stays open.
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Each wait searches from the start of received, so a prompt read before the call still matches;
// for the same reason, use a fresh Caller for every visit.
bool Caller::BuyAsPlayer(int number) {
  if (!WaitFor("Play as player number: ")) return false;
  Send(std::to_string(number) + "\r\n");
  if (!WaitFor("What do you wish to do? ")) return false;
  Send("p");
  if (!WaitFor("Whadya Choose")) return false;
  Send("g");
  if (!WaitFor("Press a key to Continue")) return false;
  Send(" ");
  // A lock held by another node is waited out in 2-second steps.
  return WaitFor("Goodbye.", 30000) && WaitClosed();
}

