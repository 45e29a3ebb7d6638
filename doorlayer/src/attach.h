// Sysop attach: a door in FOSSIL mode has no screen and no keyboard of its
// own, so it offers its in-memory local screen on a UNIX-domain socket that
// only its own user can reach, and takes the sysop's keys from it.  The
// private directory is mode 0700 and owned by the user, the socket 0600, and
// every peer's user is checked with SO_PEERCRED.  One socket per node,
// "node" + N + ".sock", beside a lock file "node" + N + ".lock" that the
// door holds while it lives: a socket whose lock nobody holds is stale and is
// replaced, so a door that died never blocks the next session of its node.
//
// The protocol on the socket, door to sysop: a frame 'F', cursor row and
// column (1-based bytes), then the 25 x 80 cells as character and attribute
// bytes, sent when the screen changed; or 'B' alone (another sysop is
// attached) before the door closes the connection.  Sysop to door: key
// records 'K', character, scan code, Alt flag (0 or 1).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terminal/cell.h"
#include "platform.h"

constexpr std::size_t kAttachFrameBytes = 3 + kScreenRows * kScreenColumns * 2;
constexpr std::size_t kAttachKeyBytes = 4;

// False when the sysop turned the offer off (VPH_ATTACH "0", "off" or "no").
bool AttachWanted();
// VPH_ATTACH_DIR when set, else $XDG_RUNTIME_DIR/vph, else /tmp/vph-<uid>.
std::string AttachDirectory();
// Makes the directory when missing; true when it is an absolute path to a
// real directory (not a link) owned by this user with no access for group or
// others.  why gets the reason otherwise.  create false only checks.
bool AttachPrivateDirectory(const std::string& dir, bool create, std::string& why);
// The node named by text as the door takes it: 1 to 9 letters or digits, in
// upper case ("011" and "11" are two nodes); "" for any other text.
std::string AttachNodeName(const std::string& text);
std::string AttachSocketPath(const std::string& dir, const std::string& node);
std::string AttachLockPath(const std::string& dir, const std::string& node);
// True when a UNIX socket can have this path; why gets the reason otherwise.
bool AttachSocketPathFits(const std::string& path, std::string& why);
// The nodes of dir whose door is alive (their lock is held): numbers in
// numeric order, then names.
std::vector<std::string> AttachLiveNodes(const std::string& dir);

std::string AttachEncodeFrame(const struct LocalScreen& screen);
// False when bytes is not a frame.
bool AttachDecodeFrame(const std::string& bytes, struct LocalScreen& screen);
std::string AttachEncodeKey(const LocalKey& key);

// The door's end: the display and keyboard of a FOSSIL-mode session.  Open
// offers the socket (false when it cannot: the screen then stays in memory
// only), Close takes it away.  Show and every keyboard call serve the socket:
// a waiting sysop is let in or turned away, the screen is sent when it
// changed, keys are read.  Nothing ever waits for the sysop.
class AttachConsole : public Display, public Keyboard {
 public:
  AttachConsole(std::string dir, std::string node);
  ~AttachConsole() override;
  AttachConsole(const AttachConsole&) = delete;
  AttachConsole& operator=(const AttachConsole&) = delete;

  bool Open() override;
  void Close() override;
  bool Monochrome() override { return false; }
  void Show(const struct LocalScreen& screen) override;
  void Redraw(const struct LocalScreen& screen) override;

  bool KeyWaiting() override;
  bool PeekKey(LocalKey& key) override;
  LocalKey ReadKey() override;
  // One descriptor for the listening socket and the sysop's connection (an
  // epoll set): readable when a sysop knocks, types or goes away, never hung up.
  int PollFd() override;

  bool Offered() const { return listen_fd_ >= 0; }
  bool Attached() const { return client_fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Why the last Open offered no socket ("" when it did, or when the sysop
  // turned the offer off).
  const std::string& Why() const { return why_; }

 private:
  void Serve();
  void Accept();
  void ReadKeys();
  void SendPending();
  void Detach();

  bool Refuse(const std::string& why);

  std::string dir_;
  std::string node_;
  std::string path_;
  std::string why_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int client_fd_ = -1;
  bool knock_possible_ = true;  // the wait may have seen a sysop knock
  std::chrono::steady_clock::time_point last_look_{};
  std::string key_bytes_;     // a key record not yet complete
  std::vector<LocalKey> keys_;
  std::size_t key_pos_ = 0;
  std::string latest_;        // the screen as last seen
  std::string queued_;        // the last frame queued for the sysop
  std::string pending_;       // bytes not yet written to the sysop
};

// The node this door serves: the program's first argument when it names one
// (the host starts the door with its node), else the process id.
std::string AttachNodeOfThisProgram();
// The attach console of the POSIX devices, for this program's node.
std::unique_ptr<AttachConsole> MakeAttachConsole();
