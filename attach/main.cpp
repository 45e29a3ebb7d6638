// VPHATTACH: the sysop's window on a node whose door runs without a screen
// (FOSSIL mode, standard I/O belonging to the caller).
//   VPHATTACH          lists the nodes that can be attached
//   VPHATTACH NODE     shows that node's 80 x 25 screen live and passes the
//                      sysop's keys to it (Alt-C chat, Alt-H hang-up, ...);
//                      Ctrl-] detaches and leaves the session running.
// Exit status: 0 after a detach, a listing or the end of the session; 1 when
// the node cannot be attached; 2 on a usage error or without a terminal.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "terminal/attach_protocol.h"
#include "terminal/screen.h"
#include "terminal/tty.h"

namespace {

constexpr std::uint8_t kDetachKey = 0x1d;  // Ctrl-]
constexpr const char* kDetachName = "Ctrl-]";
// How long the door may take to answer a knock: it serves the socket at
// every wait and output, so only a door stuck in a long step is slower.
constexpr int kFirstAnswerMs = 5000;

int ListNodes(const std::string& dir) {
  std::string why;
  if (!AttachPrivateDirectory(dir, false, why)) {
    std::printf("No node offers its screen (%s).\n", why.c_str());
    return 0;
  }
  const std::vector<std::string> nodes = AttachLiveNodes(dir);
  if (nodes.empty()) {
    std::printf("No node offers its screen in %s.\n", dir.c_str());
    return 0;
  }
  std::printf("Nodes that can be attached:");
  for (const std::string& node : nodes) std::printf(" %s", node.c_str());
  std::printf("\nAttach with: VPHATTACH NODE\n");
  return 0;
}

// A connection to the node's socket, or -1 with errno set.
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The door's first answer: a frame (kept in incoming) or 'B', another sysop
// is attached.  False when the door said nothing in time or went away.
bool FirstAnswer(int fd, std::string& incoming) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, kFirstAnswerMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[16384];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    incoming.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class End { kDetached, kSessionOver };

// Shows the whole frames at the front of incoming; false when it holds
// something that is not a frame.
bool ShowFrames(std::string& incoming, LocalScreen& screen, Display& display) {
  bool shown = false;
  while (incoming.size() >= kAttachFrameBytes) {
    if (!AttachDecodeFrame(incoming.substr(0, kAttachFrameBytes), screen)) return false;
    incoming.erase(0, kAttachFrameBytes);
    shown = true;
  }
  if (shown) display.Show(screen);
  return true;
}

// Shows frames and passes keys until the sysop detaches or the door goes;
// incoming holds what the door sent first.
End Watch(int fd, Display& display, Keyboard& keyboard, std::string incoming) {
  LocalScreen screen;
  if (!ShowFrames(incoming, screen, display)) return End::kSessionOver;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {keyboard.PollFd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return End::kSessionOver;
    if (fds[0].revents != 0) {
      char chunk[16384];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return End::kSessionOver;
      incoming.append(chunk, static_cast<std::size_t>(n));
      if (!ShowFrames(incoming, screen, display)) return End::kSessionOver;
    }
    while (keyboard.KeyWaiting()) {
      const LocalKey key = keyboard.ReadKey();
      if (!key.alt && key.ch == kDetachKey) return End::kDetached;
      if (!SendAll(fd, AttachEncodeKey(key))) return End::kSessionOver;
    }
  }
}

int Attach(const std::string& dir, const std::string& node) {
  std::string why;
  const std::string path = AttachSocketPath(dir, node);
  if (!AttachPrivateDirectory(dir, false, why) || !AttachSocketPathFits(path, why)) {
    std::fprintf(stderr, "VPHATTACH: node %s cannot be attached: %s\n", node.c_str(), why.c_str());
    return 1;
  }
  // The terminal first: a sysop who cannot watch must not knock at the door.
  if (!StdioIsTerminal()) {
    std::fprintf(stderr, "VPHATTACH: standard input and output must be a terminal.\n");
    return 2;
  }
  const std::string terminal = TerminalProblem(0, 1);
  if (!terminal.empty()) {
    std::fprintf(stderr, "VPHATTACH: %s.\n", terminal.c_str());
    return 2;
  }
  const int fd = ConnectTo(path);
  if (fd < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) {
      std::fprintf(stderr,
                   "VPHATTACH: node %s offers no screen in %s (no door of yours runs there in "
                   "FOSSIL mode).\n",
                   node.c_str(), dir.c_str());
    } else {
      std::fprintf(stderr, "VPHATTACH: node %s cannot be attached: %s: %s\n", node.c_str(),
                   path.c_str(), std::strerror(errno));
    }
    return 1;
  }
  // The door lets one sysop in at a time: its first answer says whether this
  // one is in, before anything is promised.
  std::string incoming;
  if (!FirstAnswer(fd, incoming)) {
    std::fprintf(stderr, "VPHATTACH: node %s does not answer (its door may be busy: try again).\n", node.c_str());
    close(fd);
    return 1;
  }
  if (incoming[0] == 'B') {
    std::fprintf(stderr, "VPHATTACH: another sysop is attached to node %s.\n", node.c_str());
    close(fd);
    return 1;
  }
  std::printf("Attaching to node %s. Press %s to detach; the session goes on.\n", node.c_str(),
              kDetachName);
  std::fflush(stdout);
  sleep(1);
  std::unique_ptr<Display> display = MakeTerminalDisplay(0, 1);
  std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(0);
  if (!display->Open()) {
    std::fprintf(stderr, "VPHATTACH: the terminal cannot be used.\n");
    close(fd);
    return 2;
  }
  const End end = Watch(fd, *display, *keyboard, incoming);
  display->Close();
  close(fd);
  switch (end) {
    case End::kDetached:
      std::printf("Detached from node %s; the session goes on.\n", node.c_str());
      return 0;
    case End::kSessionOver:
      break;
  }
  std::printf("The session on node %s has ended.\n", node.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = AttachDirectory();
  if (argc == 1) return ListNodes(dir);
  const std::string node = AttachNodeName(argc == 2 ? argv[1] : "");
  if (node.empty()) {
    std::fprintf(stderr, "usage: VPHATTACH [NODE]\n");
    return 2;
  }
  return Attach(dir, node);
}
