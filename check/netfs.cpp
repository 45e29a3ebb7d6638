/*
 * Finds out whether a directory is on a network filesystem and, if so, what about the mount would
 * let machines miss each other's writes or locks. CheckSharedDirectory runs a DirectoryCheck,
 * which matches the directory to a mountinfo entry, falls back to the filesystem's magic number,
 * then applies the checks for that kind and tries the locks. Problems and notes gather in one
 * NetfsFindings. The mount table and the lock test come in through NetfsProbe, so a caller can
 * supply its own; SystemNetfsProbe gives the real ones.
 */
#include "netfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"

namespace {

const char kReadme[] = "see the README, \"Nodes on several machines\"";

// Decides how far a check goes: kLocal and kOtherFuse end it with no findings, while the other
// three get a note and the lock test.
enum class Kind { kLocal, kGluster, kNfs, kCifs, kOtherFuse };

Kind KindOfType(const std::string& type) {
  if (type == "fuse.glusterfs") return Kind::kGluster;
  if (type == "nfs" || type == "nfs4") return Kind::kNfs;
  if (type == "cifs" || type == "smb3" || type == "smbfs") return Kind::kCifs;
  // A prefix test, so it must come after the exact test for fuse.glusterfs, which it would also
  // match.
  if (type.rfind("fuse", 0) == 0) return Kind::kOtherFuse;
  return Kind::kLocal;
}

// A directory mountinfo does not show (a kernel without /proc mounted, say)
// is known by its filesystem's magic number.
Kind KindOfMagic(unsigned long magic) {
  switch (NetworkFilesystemOfMagic(magic)) {
    case NetworkFilesystem::kNfs: return Kind::kNfs;
    case NetworkFilesystem::kSmb: return Kind::kCifs;
    // The magic number says only that the filesystem is FUSE, not which one, so this path never
    // yields kGluster.
    case NetworkFilesystem::kFuse: return Kind::kOtherFuse;
    case NetworkFilesystem::kNone: break;
  }
  return Kind::kLocal;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // True only for a backslash with three octal digits behind it; find_first_not_of gives npos,
    // which also passes, when digits run to the end. "\040" becomes character 32, a space, and any
    // other backslash is copied as it stands.
    const bool octal = text[i] == '\\' && i + 3 < text.size() &&
                       text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (octal) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads to the end of the stream instead of asking for a size first, as files under /proc report a
// size of 0. An empty file counts as read.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return !in.bad();
}

// Compares whole entries of the comma-separated list, so "nolock" is not found inside a longer
// option, and a setting such as "local_lock=all" must match with its value.
bool HasOption(const std::string& options, const std::string& option) {
  std::stringstream list(options);
  std::string one;
  while (std::getline(list, one, ',')) {
    if (one == option) return true;
  }
  return false;
}

// The value of "--name=value" (or "--name value") in the client's command
// line; false when the option is not there.
bool CommandLineOption(const std::string& cmdline, const std::string& name, std::string& value) {
  const std::string flag = "--" + name;
  for (std::size_t at = cmdline.find(flag); at != std::string::npos; at = cmdline.find(flag, at + 1)) {
    const std::size_t end = at + flag.size();
    // The flag must start a word; a match in the middle of another argument is passed over and the
    // search goes on.
    if (at > 0 && cmdline[at - 1] != ' ' && cmdline[at - 1] != '"') continue;
    if (end < cmdline.size() && cmdline[end] == '=') {
      const std::size_t stop = cmdline.find_first_of(" \"", end + 1);
      // For "--entry-timeout=0 --x" the flag ends at 15 and the next space is at 17, so one
      // character, "0", is taken from 16.
      value = cmdline.substr(end + 1, stop == std::string::npos ? std::string::npos : stop - end - 1);
      return true;
    }
    if (end == cmdline.size() || cmdline[end] == ' ' || cmdline[end] == '"') {
      value = "";
      return true;
    }
  }
  return false;
}

// The GlusterFS client's caching translators and the volume option that
// turns each off.
struct CacheTranslator {
  const char* type;
  const char* option;
};
// Each pair is spelled out because the option does not always follow from the translator's name:
// md-cache is turned off by performance.stat-prefetch.
const CacheTranslator kCaches[] = {
    {"performance/write-behind", "performance.write-behind"},
    {"performance/open-behind", "performance.open-behind"},
    {"performance/quick-read", "performance.quick-read"},
    {"performance/md-cache", "performance.stat-prefetch"},
    {"performance/read-ahead", "performance.read-ahead"},
    {"performance/io-cache", "performance.io-cache"},
    {"performance/readdir-ahead", "performance.readdir-ahead"},
    {"performance/nl-cache", "performance.nl-cache"},
};

// Checks one directory, once: Run picks the kind of filesystem and the private methods add to
// findings_, which it returns. The probe is held by reference and must outlive the object.
class DirectoryCheck {
 public:
  DirectoryCheck(std::string what, std::string dir, const NetfsProbe& probe)
      : what_(std::move(what)), dir_(std::move(dir)), probe_(probe) {}

  NetfsFindings Run() {
    struct stat info {};
    // A directory that cannot be examined gives no findings here.
    if (::stat(dir_.c_str(), &info) != 0) return findings_;
    char real[PATH_MAX];
    // mountinfo lists real paths, so links in the directory's name must be resolved before it can
    // be compared with the mount points.
    const std::string real_dir = ::realpath(dir_.c_str(), real) != nullptr ? real : dir_;
    MountEntry mount;
    Kind kind = Kind::kLocal;
    if (FindMount(ParseMountInfo(probe_.mountinfo), info.st_dev, real_dir, mount)) {
      kind = KindOfType(mount.fs_type);
    } else {
      struct statfs fs {};
      // If statfs fails too, kind stays kLocal and the check ends without findings. On this path
      // the mount's source, mount point and options stay empty, so the NFS option tests find
      // nothing and only the note and the lock test remain.
      if (::statfs(dir_.c_str(), &fs) == 0) kind = KindOfMagic(static_cast<unsigned long>(fs.f_type));
      mount.fs_type = "magic " + std::to_string(static_cast<long>(fs.f_type));
    }
    if (kind == Kind::kLocal || kind == Kind::kOtherFuse) return findings_;
    const std::string where = mount.source.empty() ? "" : " (" + mount.source +
                                                              (mount.mount_point.empty() ? "" : " at " + mount.mount_point) + ")";
    switch (kind) {
      case Kind::kGluster:
        Note("the " + what_ + " " + dir_ + " is on GlusterFS" + where +
             ": nodes on several machines keep their books there only with the volume and mount "
             "options of the README, \"Nodes on several machines\"");
        CheckGluster(mount);
        break;
      case Kind::kNfs:
        Note("the " + what_ + " " + dir_ + " is on NFS" + where +
             ": not tested with the add-on; " + kReadme + " for its mount options");
        CheckNfs(mount);
        break;
      case Kind::kCifs:
        Note("the " + what_ + " " + dir_ + " is on CIFS/SMB" + where +
             ": not a supported set-up for nodes on several machines; " + kReadme);
        break;
      default:
        break;
    }
    // Tried on each of the three network kinds, whatever their options say, since it tests what
    // the locks really do.
    CheckLocks();
    return findings_;
  }

 private:
  void Problem(const std::string& text) { findings_.problems.push_back(text); }
  void Note(const std::string& text) { findings_.notes.push_back(text); }

  // What the client shows of itself in the mount's .meta directory: its
  // command line (the mount options) and its active graph (the volume's
  // client-side translators).
  void CheckGluster(const MountEntry& mount) {
    // The mount point is set here, because kGluster comes only from a mountinfo entry. Problems
    // name the mount and not the directory, so two directories on one mount give identical lines,
    // which the caller can drop as repeats.
    const std::string meta = mount.mount_point + "/.meta/";
    std::string cmdline;
    if (!ReadText(meta + "cmdline", cmdline)) {
      Note("could not read " + meta + "cmdline: the GlusterFS mount options were not checked");
    } else {
      for (const char* timeout : {"attribute-timeout", "entry-timeout", "negative-timeout"}) {
        std::string value;
        // A timeout that is not given is a problem as well, since the client's default is not 0.
        // The value is compared as a number, so "0" and "0.0" both pass and "1" does not.
        if (!CommandLineOption(cmdline, timeout, value) || std::strtod(value.c_str(), nullptr) != 0 ||
            value.empty()) {
          Problem(mount.mount_point + ": GlusterFS mounted without --" + std::string(timeout) +
                  "=0 (a node sees another machine's changes late: stale jackpots, lost appends; " +
                  kReadme + ")");
        }
      }
      std::string keep;
      // Here a missing option is fine, but the bare flag, which leaves keep empty, counts as
      // switched on.
      if (CommandLineOption(cmdline, "fopen-keep-cache", keep) && keep != "off" && keep != "false" &&
          keep != "no" && keep != "0") {
        Problem(mount.mount_point + ": GlusterFS mounted with --fopen-keep-cache (an open keeps " +
                "stale file contents; " + kReadme + ")");
      }
    }
    const std::string graph = meta + "graphs/active/";
    DIR* listing = ::opendir(graph.c_str());
    if (listing == nullptr) {
      Note("could not read " + graph + ": the GlusterFS volume options were not checked (on a "
           "server: gluster volume get VOLUME all)");
      return;
    }
    std::vector<std::string> on;
    while (const struct dirent* entry = ::readdir(listing)) {
      std::string type;
      // Skips "." and "..", and entries without a readable type file, which are not translators.
      if (entry->d_name[0] == '.' || !ReadText(graph + entry->d_name + "/type", type)) continue;
      while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
      for (const CacheTranslator& cache : kCaches) {
        if (type == cache.type) on.push_back(cache.option);
      }
    }
    ::closedir(listing);
    // Goes through the table first so that the problems come in its order, not in the order
    // readdir happened to give.
    for (const CacheTranslator& cache : kCaches) {
      for (const std::string& option : on) {
        if (option == cache.option) {
          Problem(mount.mount_point + ": GlusterFS volume " + mount.source + " has " + option +
                  " on (its cache hides other machines' writes; gluster volume set VOLUME " +
                  option + " off; " + kReadme + ")");
        }
      }
    }
  }

  void CheckNfs(const MountEntry& mount) {
    // With any of these, the client handles record locks itself and the server never hears of
    // them, so two machines could hold the same lock.
    if (HasOption(mount.options, "nolock") || HasOption(mount.options, "local_lock=posix") ||
        HasOption(mount.options, "local_lock=all")) {
      Problem(mount.mount_point + ": NFS mounted with locks kept on this machine only (nolock or "
              "local_lock): nodes on other machines do not see them; " + kReadme);
    }
    if (HasOption(mount.options, "nocto")) {
      Problem(mount.mount_point + ": NFS mounted with nocto: an open may read another machine's "
              "file as it was; " + kReadme);
    }
  }

  void CheckLocks() {
    std::string why;
    // False also covers a test that could not be carried out; why then holds that reason, and it
    // is reported as a problem all the same.
    if (!probe_.locks_conflict(dir_, why)) {
      Problem(dir_ + ": record locks do not exclude here: " + why +
              " (nodes would sell, draw and mail over each other; " + kReadme + ")");
    }
  }

  std::string what_;
  std::string dir_;
  const NetfsProbe& probe_;
  NetfsFindings findings_;
};

// A write lock through one open of a scratch file, tried through a second
// open: the open-file-description locks the programs use.
bool SystemLocksConflict(const std::string& dir, std::string& why) {
  // The name is appended directly, so dir must end in "/". The process id keeps checks running at
  // the same time on one machine apart.
  const std::string path = dir + ".VPHCHECK." + std::to_string(::getpid());
  // O_EXCL refuses a name that is already there, links included, so no existing file is opened or
  // later unlinked.
  const int first = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (first < 0) {
    why = "no scratch file could be made to try them (" + path + ": " + std::strerror(errno) + ")";
    return false;
  }
  const int second = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool conflict = false;
  // Zeroed because open-file-description locks require l_pid to be 0; a start and length of 0
  // cover the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (second < 0) {
    why = "the scratch file " + path + " could not be opened a second time (" + std::strerror(errno) + ")";
  } else if (::fcntl(first, F_OFD_SETLK, &lock) != 0) {
    why = "a lock could not be taken on " + path + " (" + std::strerror(errno) + ")";
  } else {
    struct flock other {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    const int taken = ::fcntl(second, F_OFD_SETLK, &other);
    // Only these two errors mean that the first lock kept the second out; any other failure proves
    // nothing and is not counted as a conflict.
    conflict = taken != 0 && (errno == EAGAIN || errno == EACCES);
    if (!conflict) {
      why = taken == 0 ? "a second open of " + path + " took the lock the first held"
                       : "trying the lock through a second open failed (" +
                             std::string(std::strerror(errno)) + ")";
    }
  }
  if (second >= 0) ::close(second);
  ::close(first);
  ::unlink(path.c_str());
  return conflict;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (fields >> field) f.push_back(field);
    // Optional fields start at index 6 and vary in number, so the "-" is searched for. In "36 35
    // 0:52 / /mnt/bbs rw shared:1 - nfs4 host:/vol rw" it is at 7, which puts the type at 8, the
    // source at 9 and the options at 10.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 1 >= f.size()) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
    MountEntry entry;
    entry.device = makedev(major, minor);
    // Unescaped only after the line is split, as a space restored earlier would cut the mount
    // point in two.
    entry.mount_point = Unescape(f[4]);
    entry.fs_type = f[dash + 1];
    entry.source = dash + 2 < f.size() ? Unescape(f[dash + 2]) : "";
    entry.options = dash + 3 < f.size() ? f[dash + 3] : "";
    mounts.push_back(entry);
  }
  return mounts;
}

// Several mounts can share a device, so the longest mount point that contains real_dir wins. If
// none contains it, the first entry with the device is used; false means that no entry has it.
bool FindMount(const std::vector<MountEntry>& mounts, dev_t device, const std::string& real_dir,
               MountEntry& found) {
  bool any = false;
  std::size_t best = 0;
  for (const MountEntry& entry : mounts) {
    if (entry.device != device) continue;
    const std::string& point = entry.mount_point;
    // The character after the prefix must be a slash or the end, so /mnt/bbs does not count as
    // containing /mnt/bbs2.
    const bool under = real_dir.compare(0, point.size(), point) == 0 &&
                       (point == "/" || real_dir.size() == point.size() || real_dir[point.size()] == '/');
    if (!any || (under && point.size() > best)) {
      found = entry;
      any = true;
      if (under) best = point.size();
    }
  }
  return any;
}

NetfsProbe SystemNetfsProbe() {
  NetfsProbe probe;
  // The result is not needed: if the file cannot be opened the text stays empty, no mount is
  // found, and the check turns to the magic number.
  ReadText("/proc/self/mountinfo", probe.mountinfo);
  probe.locks_conflict = SystemLocksConflict;
  return probe;
}

NetfsFindings CheckSharedDirectory(const std::string& what, const std::string& dir,
                                   const NetfsProbe& probe) {
  return DirectoryCheck(what, dir, probe).Run();
}
