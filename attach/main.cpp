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

#include "attach.h"
#include "local_console.h"
#include "platform.h"

namespace {

constexpr std::uint8_t kDetachKey = 0x1d;  // Ctrl-]
constexpr const char* kDetachName = "Ctrl-]";

int ListNodes(const std::string& dir) {
  std::string why;
  if (!AttachPrivateDirectory(dir, false, why)) {
    std::printf("No node offers its screen (%s).\n", why.c_str());
    return 0;
  }
  const std::vector<int> nodes = AttachLiveNodes(dir);
  if (nodes.empty()) {
    std::printf("No node offers its screen.\n");
    return 0;
  }
  std::printf("Nodes that can be attached:");
  for (int node : nodes) std::printf(" %d", node);
  std::printf("\nAttach with: VPHATTACH NODE\n");
  return 0;
}

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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

enum class End { kDetached, kSessionOver, kTaken };

// Shows frames and passes keys until the sysop detaches or the door goes.
End Watch(int fd, Display& display, Keyboard& keyboard) {
  std::string incoming;
  LocalScreen screen;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {keyboard.PollFd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return End::kSessionOver;
    if (fds[0].revents != 0) {
      char chunk[16384];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return End::kSessionOver;
      incoming.append(chunk, static_cast<std::size_t>(n));
      if (incoming[0] == 'B') return End::kTaken;
      bool shown = false;
      while (incoming.size() >= kAttachFrameBytes) {
        if (!AttachDecodeFrame(incoming.substr(0, kAttachFrameBytes), screen))
          return End::kSessionOver;
        incoming.erase(0, kAttachFrameBytes);
        shown = true;
      }
      if (shown) display.Show(screen);
    }
    while (keyboard.KeyWaiting()) {
      const LocalKey key = keyboard.ReadKey();
      if (!key.alt && key.ch == kDetachKey) return End::kDetached;
      if (!SendAll(fd, AttachEncodeKey(key))) return End::kSessionOver;
    }
  }
}

int Attach(const std::string& dir, int node) {
  std::string why;
  if (!AttachPrivateDirectory(dir, false, why)) {
    std::fprintf(stderr, "VPHATTACH: node %d cannot be attached: %s\n", node, why.c_str());
    return 1;
  }
  const int fd = ConnectTo(AttachSocketPath(dir, node));
  if (fd < 0) {
    std::fprintf(stderr,
                 "VPHATTACH: node %d offers no screen (no door of yours runs there in FOSSIL mode).\n",
                 node);
    return 1;
  }
  if (!StdioIsTerminal()) {
    std::fprintf(stderr, "VPHATTACH: standard input and output must be a terminal.\n");
    close(fd);
    return 2;
  }
  std::printf("Attaching to node %d. Press %s to detach; the session goes on.\n", node, kDetachName);
  std::fflush(stdout);
  sleep(1);
  std::unique_ptr<Display> display = MakeTerminalDisplay(0, 1);
  std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(0);
  if (!display->Open()) {
    std::fprintf(stderr, "VPHATTACH: the terminal cannot be used.\n");
    close(fd);
    return 2;
  }
  const End end = Watch(fd, *display, *keyboard);
  display->Close();
  close(fd);
  switch (end) {
    case End::kDetached:
      std::printf("Detached from node %d; the session goes on.\n", node);
      return 0;
    case End::kTaken:
      std::fprintf(stderr, "VPHATTACH: another sysop is attached to node %d.\n", node);
      return 1;
    case End::kSessionOver:
      break;
  }
  std::printf("The session on node %d has ended.\n", node);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = AttachDirectory();
  if (argc == 1) return ListNodes(dir);
  const int node = AttachNodeNumber(argc == 2 ? argv[1] : "");
  if (node < 0) {
    std::fprintf(stderr, "usage: VPHATTACH [NODE]\n");
    return 2;
  }
  return Attach(dir, node);
}
