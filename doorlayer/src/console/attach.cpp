// Sysop attach, the door's end: the socket offered, a sysop let in or turned
// away, frames sent and key records taken (the protocol is attach_protocol.h).
#include "console/attach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env_switch.h"
#include "terminal/screen.h"

namespace {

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

bool Watch(int epoll_fd, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

bool AttachWanted() { return EnvSwitch("VPH_ATTACH") != 0; }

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
  // The process id, right-aligned in a field wider than any pid, so that it
  // replaces the last door's without truncating the file first (a truncation
  // costs more than the rest of the offer).  Only a help for the sysop; the
  // lock is what counts.
  char pid[16];
  const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
  if (length > 0 && pwrite(lock_fd_, pid, static_cast<std::size_t>(length), 0) < 0) {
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
  // Nobody can have knocked yet that the next wait's poll will not see.
  knock_possible_ = false;
  last_look_ = std::chrono::steady_clock::now();
  return true;
}

bool AttachConsole::OpenSoon() {
  if (listen_fd_ >= 0 || offer_soon_) return true;
  why_.clear();
  offer_soon_ = AttachWanted();
  return offer_soon_;
}

void AttachConsole::OutputSent() {
  if (!offer_soon_) return;
  offer_soon_ = false;
  Open();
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
  offer_soon_ = false;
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
  OutputSent();  // a wait: whatever the caller is to read has gone
  return epoll_fd_;
}

void AttachConsole::Polled(bool readable) {
  knock_possible_ = readable;
  last_polled_ = std::chrono::steady_clock::now();
}

void AttachConsole::Serve() {
  if (listen_fd_ < 0) return;
  if (client_fd_ < 0) {
    // Nobody attached: the listener is one of the descriptors the idle wait
    // sleeps on, so a knock is looked for when that poll found one.  Without
    // a wait for 20 ms (a long output), it is looked for at most every 20 ms,
    // so that an unattached door spends no system call per output or key.
    const auto now = std::chrono::steady_clock::now();
    const auto quiet = std::chrono::milliseconds(20);
    if (!knock_possible_ && (now - last_look_ < quiet || now - last_polled_ < quiet)) return;
    knock_possible_ = false;
    last_look_ = now;
  }
  Accept();  // lets a sysop in, or turns a second one away
  if (client_fd_ < 0) return;
  ReadKeys();
  if (client_fd_ < 0) return;
  // The screen as it is now, status rows included (they are written straight
  // into the cells, without a Show); built again only when the screen's
  // changed-cell mark has moved since the last frame was built.
  const LocalScreen& screen = LocalScreenView();
  if (latest_.empty() || screen.changes != latest_changes_) {
    latest_ = AttachEncodeFrame(screen);
    latest_changes_ = screen.changes;
  }
  SendPending();
}

// Lets a waiting sysop in: only a peer of this door's own user, and only one
// at a time.
void AttachConsole::Accept() {
  // Looked at first: a failed accept4 makes and throws away a socket, which
  // costs more than the look.
  pollfd knock{listen_fd_, POLLIN, 0};
  if (poll(&knock, 1, 0) <= 0 || (knock.revents & POLLIN) == 0) return;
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

std::unique_ptr<AttachConsole> MakeAttachConsole() {
  return std::make_unique<AttachConsole>(AttachDirectory(), std::to_string(getpid()));
}
