// Sysop attach, the door's end and the parts both ends share: the private
// directory, the socket and lock names, the frame and key records.
#include "attach.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "terminal/screen.h"

namespace {

// The node of a name "node" + node + suffix, else "".
std::string NodeOfName(const std::string& name, const std::string& suffix) {
  if (name.size() <= 4 + suffix.size() || name.compare(0, 4, "node") != 0) return "";
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  const std::string node = name.substr(4, name.size() - 4 - suffix.size());
  return AttachNodeName(node) == node ? node : "";
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Numbers first, by value (then "11" before "011"), then names.
bool NodeBefore(const std::string& a, const std::string& b) {
  const bool na = AllDigits(a), nb = AllDigits(b);
  if (na != nb) return na;
  if (na) {
    const std::string va = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string vb = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    if (va.size() != vb.size()) return va.size() < vb.size();
    if (va != vb) return va < vb;
    return a.size() < b.size();
  }
  return a < b;
}

// True when descriptor 2 is open and is not the caller's line (standard
// input or output): a notice written there reaches the BBS or the sysop.
bool ErrorOutputIsApart() {
  struct stat err {};
  if (fstat(2, &err) != 0) return false;
  for (int fd : {0, 1}) {
    struct stat other {};
    if (fstat(fd, &other) == 0 && other.st_dev == err.st_dev && other.st_ino == err.st_ino)
      return false;
  }
  return true;
}

// True when somebody holds the lock of the lock file at path.
bool LockHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

bool Watch(int epoll_fd, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

bool AttachWanted() { return EnvSwitch("VPH_ATTACH") != 0; }

std::string AttachDirectory() {
  const char* dir = std::getenv("VPH_ATTACH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/vph";
  return "/tmp/vph-" + std::to_string(geteuid());
}

bool AttachPrivateDirectory(const std::string& dir, bool create, std::string& why) {
  // A relative directory would be found from each program's own working
  // directory: the door's and VPHATTACH's would not be the same.
  if (dir.empty() || dir[0] != '/') {
    why = "VPH_ATTACH_DIR=" + dir + " is not an absolute path: set it to one, the same for the doors and VPHATTACH";
    return false;
  }
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    why = dir + " is open to other users (it must be mode 0700)";
    return false;
  }
  return true;
}

std::string AttachNodeName(const std::string& text) {
  if (text.empty() || text.size() > 9) return "";
  std::string node;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "";
    node += c;
  }
  return node;
}

std::string AttachSocketPath(const std::string& dir, const std::string& node) {
  return dir + "/node" + node + ".sock";
}

std::string AttachLockPath(const std::string& dir, const std::string& node) {
  return dir + "/node" + node + ".lock";
}

bool AttachSocketPathFits(const std::string& path, std::string& why) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un{}.sun_path) - 1;
  if (path.size() <= kLongest) return true;
  why = path + " is " + std::to_string(path.size()) + " bytes long, and a UNIX socket's path may have " +
        std::to_string(kLongest) + ": set VPH_ATTACH_DIR to a shorter directory, the same for the doors and VPHATTACH";
  return false;
}

std::vector<std::string> AttachLiveNodes(const std::string& dir) {
  std::vector<std::string> nodes;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = readdir(d)) {
    const std::string node = NodeOfName(entry->d_name, ".sock");
    if (!node.empty() && LockHeld(AttachLockPath(dir, node))) nodes.push_back(node);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end(), NodeBefore);
  return nodes;
}

std::string AttachEncodeFrame(const LocalScreen& screen) {
  std::string frame;
  frame.reserve(kAttachFrameBytes);
  frame += 'F';
  frame += static_cast<char>(screen.y);
  frame += static_cast<char>(screen.x);
  for (const auto& row : screen.cells)
    for (const Cell& cell : row) {
      frame += static_cast<char>(cell.ch);
      frame += static_cast<char>(cell.attr);
    }
  return frame;
}

bool AttachDecodeFrame(const std::string& bytes, LocalScreen& screen) {
  if (bytes.size() != kAttachFrameBytes || bytes[0] != 'F') return false;
  const int y = static_cast<unsigned char>(bytes[1]);
  const int x = static_cast<unsigned char>(bytes[2]);
  if (y < 1 || y > kScreenRows || x < 1 || x > kScreenColumns) return false;
  screen.y = y;
  screen.x = x;
  std::size_t at = 3;
  for (auto& row : screen.cells)
    for (Cell& cell : row) {
      cell.ch = static_cast<std::uint8_t>(bytes[at++]);
      cell.attr = static_cast<std::uint8_t>(bytes[at++]);
    }
  return true;
}

std::string AttachEncodeKey(const LocalKey& key) {
  return std::string{'K', static_cast<char>(key.ch), static_cast<char>(key.scan),
                     static_cast<char>(key.alt ? 1 : 0)};
}

// ---- The door's end ------------------------------------------------------------

AttachConsole::AttachConsole(std::string dir, std::string node)
    : dir_(std::move(dir)), node_(std::move(node)) {}

AttachConsole::~AttachConsole() { Close(); }

bool AttachConsole::Open() {
  if (listen_fd_ >= 0) return true;
  why_.clear();
  if (!AttachWanted()) return false;
  std::string why;
  if (!AttachPrivateDirectory(dir_, true, why)) return Refuse(why);
  path_ = AttachSocketPath(dir_, node_);
  if (!AttachSocketPathFits(path_, why)) return Refuse(why);
  // The node's lock: held while this door lives, so that a socket left by a
  // door that died is known to be stale.  Another live door of the same node
  // keeps its socket and this one offers none.
  const std::string lock_path = AttachLockPath(dir_, node_);
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Refuse(lock_path + ": " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    return Refuse("another door of node " + node_ + " runs and offers its screen (" + lock_path + ")");
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_fd_, 0) == 0 && write(lock_fd_, pid.data(), pid.size()) < 0) {
    // The process id is only a help for the sysop; the lock is what counts.
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    Close();
    return Refuse(why);
  }
  unlink(path_.c_str());  // stale: its door no longer holds the lock
  const mode_t old_mask = umask(0177);
  const int bound = bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (bound != 0 || chmod(path_.c_str(), 0600) != 0 || listen(listen_fd_, 4) != 0 ||
      epoll_fd_ < 0 || !Watch(epoll_fd_, listen_fd_)) {
    why = path_ + ": " + std::strerror(errno);
    Close();
    return Refuse(why);
  }
  return true;
}

// Offers nothing, and says why where the BBS or the sysop can read it.
bool AttachConsole::Refuse(const std::string& why) {
  why_ = why;
  if (ErrorOutputIsApart()) {
    const std::string line = std::string(program_invocation_short_name) + ": node " + node_ +
                             " offers no screen to VPHATTACH: " + why + "\n";
    if (write(2, line.data(), line.size()) < 0) {
      // Nobody to tell; the door goes on without the offer.
    }
  }
  return false;
}

void AttachConsole::Close() {
  Detach();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
  }
  if (epoll_fd_ >= 0) {
    close(epoll_fd_);
    epoll_fd_ = -1;
  }
  // The lock file stays: removing it while another door opens it would let
  // two doors think they own the node.
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
  keys_.clear();
  key_pos_ = 0;
}

void AttachConsole::Show(const LocalScreen&) { Serve(); }

void AttachConsole::Redraw(const LocalScreen&) {
  queued_.clear();  // the whole screen again
  Serve();
}

bool AttachConsole::KeyWaiting() {
  Serve();
  return key_pos_ < keys_.size();
}

bool AttachConsole::PeekKey(LocalKey& key) {
  if (!KeyWaiting()) return false;
  key = keys_[key_pos_];
  return true;
}

LocalKey AttachConsole::ReadKey() {
  if (!KeyWaiting()) return LocalKey{};
  LocalKey key = keys_[key_pos_++];
  if (key_pos_ == keys_.size()) {
    keys_.clear();
    key_pos_ = 0;
  }
  return key;
}

int AttachConsole::PollFd() {
  Serve();
  knock_possible_ = true;
  return epoll_fd_;
}

void AttachConsole::Serve() {
  if (listen_fd_ < 0) return;
  if (client_fd_ < 0) {
    // Nobody attached: a knock is looked for when the wait may have seen one
    // (PollFd was asked for since the last look) and otherwise at most every
    // 20 ms, so that an unattached door spends no system call per output.
    const auto now = std::chrono::steady_clock::now();
    if (!knock_possible_ && now - last_look_ < std::chrono::milliseconds(20)) return;
    knock_possible_ = false;
    last_look_ = now;
  }
  Accept();  // lets a sysop in, or turns a second one away
  if (client_fd_ < 0) return;
  ReadKeys();
  if (client_fd_ < 0) return;
  // The screen as it is now, status rows included (they are written straight
  // into the cells, without a Show).
  latest_ = AttachEncodeFrame(LocalScreenView());
  SendPending();
}

// Lets a waiting sysop in: only a peer of this door's own user, and only one
// at a time.
void AttachConsole::Accept() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    if (client_fd_ >= 0) {
      const char busy = 'B';
      if (send(fd, &busy, 1, MSG_NOSIGNAL) < 0) {
        // The second sysop learns nothing more than the closed connection.
      }
      close(fd);
      continue;
    }
    if (!Watch(epoll_fd_, fd)) {
      close(fd);
      continue;
    }
    client_fd_ = fd;  // non-blocking already, from accept4
    queued_.clear();
    pending_.clear();
    key_bytes_.clear();
  }
}

void AttachConsole::ReadKeys() {
  char chunk[512];
  for (;;) {
    ssize_t n = read(client_fd_, chunk, sizeof chunk);
    if (n > 0) {
      key_bytes_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Detach();  // the sysop went away; the session goes on
    return;
  }
  std::size_t at = 0;
  while (key_bytes_.size() - at >= kAttachKeyBytes) {
    if (key_bytes_[at] != 'K') {
      Detach();  // not our protocol
      return;
    }
    LocalKey key;
    key.ch = static_cast<std::uint8_t>(key_bytes_[at + 1]);
    key.scan = static_cast<std::uint8_t>(key_bytes_[at + 2]);
    key.alt = key_bytes_[at + 3] != 0;
    keys_.push_back(key);
    at += kAttachKeyBytes;
  }
  key_bytes_.erase(0, at);
}

// Writes what the sysop's socket takes now.  A screen that changes while an
// older one is still on its way replaces it: the sysop sees the newest screen
// and the door never waits.
void AttachConsole::SendPending() {
  for (;;) {
    if (pending_.empty()) {
      if (latest_ == queued_) return;
      queued_ = latest_;
      pending_ = latest_;
    }
    ssize_t n = send(client_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Detach();
    return;
  }
}

void AttachConsole::Detach() {
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = -1;
  key_bytes_.clear();
  pending_.clear();
  queued_.clear();
}

std::string AttachNodeOfThisProgram() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  const std::size_t end_of_name = all.find('\0');
  if (end_of_name != std::string::npos && end_of_name + 1 < all.size()) {
    const std::string node = AttachNodeName(
        all.substr(end_of_name + 1, all.find('\0', end_of_name + 1) - end_of_name - 1));
    if (!node.empty()) return node;
  }
  return std::to_string(getpid());
}

std::unique_ptr<AttachConsole> MakeAttachConsole() {
  return std::make_unique<AttachConsole>(AttachDirectory(), AttachNodeOfThisProgram());
}
