// The attach protocol: a door in FOSSIL mode has no screen and no keyboard of its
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

#include <cstddef>
#include <string>
#include <vector>

#include "terminal/devices.h"
#include "terminal/screen.h"

constexpr std::size_t kAttachFrameBytes = 3 + kScreenRows * kScreenColumns * 2;
constexpr std::size_t kAttachKeyBytes = 4;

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
