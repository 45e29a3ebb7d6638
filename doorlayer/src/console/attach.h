// Sysop attach, the door's end: a door in FOSSIL mode has no screen and no
// keyboard of its own, so it offers its in-memory local screen on the socket
// of its node (terminal/attach_protocol.h) and takes the sysop's keys from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "terminal/attach_protocol.h"

// False when the sysop turned the offer off (VPH_ATTACH "0", "off" or "no").
bool AttachWanted();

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
  // Offers the socket once the caller has had the first output, or at the
  // first wait (the title goes out before the socket is made); true when the
  // sysop wants the offer.  A refusal is said then, as Open says it.
  bool OpenSoon() override;
  void OutputSent() override;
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
  // The idle wait's poll found the set readable (a knock or keys) or not.
  void Polled(bool readable) override;

  // The node to offer at the next Open: the door's, as DoorInit has it.
  void SetNode(std::string node) { node_ = std::move(node); }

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
  bool offer_soon_ = false;  // OpenSoon was called and the socket is not made yet
  bool knock_possible_ = true;  // the wait's poll may have seen a sysop knock
  std::chrono::steady_clock::time_point last_look_{};    // of Serve at the listener
  std::chrono::steady_clock::time_point last_polled_{};  // of the idle wait
  std::string key_bytes_;     // a key record not yet complete
  std::vector<LocalKey> keys_;
  std::size_t key_pos_ = 0;
  std::string latest_;        // the screen as last seen
  std::uint32_t latest_changes_ = 0;  // the screen's changed-cell mark when latest_ was built
  std::string queued_;        // the last frame queued for the sysop
  std::string pending_;       // bytes not yet written to the sysop
};

// The attach console of the POSIX devices; it offers the screen under the
// process id until SetNode names the door's node.
std::unique_ptr<AttachConsole> MakeAttachConsole();
