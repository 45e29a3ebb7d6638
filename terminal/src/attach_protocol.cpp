// The attach protocol (attach_protocol.h): the private directory, node names,
// socket and lock paths, the live nodes, frames and key records.
#include "terminal/attach_protocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The node of a name "node" + node + suffix, else "".
std::string NodeOfName(const std::string& name, const std::string& suffix) {
  // At least one character must stand between "node" and the suffix: "node.sock" is nine bytes and
  // is refused, "node1.sock" passes. This test also keeps the subtractions below from wrapping.
  if (name.size() <= 4 + suffix.size() || name.compare(0, 4, "node") != 0) return "";
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  const std::string node = name.substr(4, name.size() - 4 - suffix.size());
  // Only the normalized spelling counts, so the node found always leads back to this same file
  // name: "node1a.sock" gives "1a", which normalizes to "1A" and is refused.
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
    // Leading zeros are cut, but the last digit stays: "011" becomes "11", and "000" becomes "0"
    // because the search finds nothing and size() - 1 wins.
    const std::string va = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string vb = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    // Without leading zeros the shorter number is the smaller one ("9" before "10"), so no
    // conversion to an integer is needed.
    if (va.size() != vb.size()) return va.size() < vb.size();
    if (va != vb) return va < vb;
    return a.size() < b.size();
  }
  return a < b;
}

// True when somebody holds the lock of the lock file at path.
bool LockHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared try fails with EWOULDBLOCK while another open of the file holds the lock exclusively.
  // Other failures count as not held, and closing drops a shared lock gained here.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace

// A relative VPH_ATTACH_DIR is returned unchanged and refused later by AttachPrivateDirectory,
// whereas a relative XDG_RUNTIME_DIR is passed over for the /tmp name with the effective user id.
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
  struct stat st {};
  // Made when missing (looked at first: a mkdir that fails costs more).
  const bool there = lstat(dir.c_str(), &st) == 0;
  // EEXIST is no failure: another process may have made the directory since the lstat, and the
  // checks below then judge it like any other.
  if (!there && create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  // Fills st after a mkdir, and reports a missing directory when create is false. As lstat does
  // not follow links, a symbolic link fails the directory test.
  if (!there && lstat(dir.c_str(), &st) != 0) {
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
  // Any group or other bit is refused: 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) {
    why = dir + " is open to other users (it must be mode 0700)";
    return false;
  }
  return true;
}

// Upper-cases 1 to 9 ASCII letters and digits, or returns "" for anything else. The result holds
// no slash or dot, so it cannot change the directory of a path built from it.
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
  // One byte of sun_path is kept for the terminating zero.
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
    // A socket file can outlive its process, but the kernel drops a flock lock when its holder
    // ends, so the lock decides.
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

// All checks come before the first store, so a refused frame leaves screen as it was.
bool AttachDecodeFrame(const std::string& bytes, LocalScreen& screen) {
  if (bytes.size() != kAttachFrameBytes || bytes[0] != 'F') return false;
  // Plain char may be signed; the cast keeps bytes from 128 up positive.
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
  // The braced list keeps zero bytes, so the record is four bytes even when ch is 0.
  return std::string{'K', static_cast<char>(key.ch), static_cast<char>(key.scan),
                     static_cast<char>(key.alt ? 1 : 0)};
}
