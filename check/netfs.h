// VPHCHECK's look at the filesystem under the host and data directories.
// Nodes on several machines share those directories over a network
// filesystem; the add-on keeps its books there only when every node sees the
// others' changes at once and record locks exclude across machines.  A
// directory on GlusterFS (FUSE), NFS or CIFS is named as such; on GlusterFS
// the client's mount options and the volume's caching translators (both
// readable in the mount's .meta directory) are held against the README's
// set-up, and on any network filesystem a record lock is tried across two
// opens of a scratch file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// One line of /proc/self/mountinfo, the fields the check uses.
struct MountEntry {
  dev_t device = 0;         // major:minor
  std::string mount_point;  // with the kernel's \ooo escapes undone
  std::string fs_type;      // "fuse.glusterfs", "nfs4", "cifs", ...
  std::string source;       // "server:/volume"
  std::string options;      // the superblock's options
};

std::vector<MountEntry> ParseMountInfo(const std::string& text);

// The mount holding `dir` (its real path, on device `device`): the entry of
// that device whose mount point is the longest prefix of the path.  False
// when no entry has the device.
bool FindMount(const std::vector<MountEntry>& mounts, dev_t device, const std::string& real_dir,
               MountEntry& found);

// Where the check reads the system; tests put their own in.
struct NetfsProbe {
  std::string mountinfo;  // the text of /proc/self/mountinfo
  // True when a write lock taken through one open of a scratch file in the
  // directory is reported as a conflict through a second open; false, with
  // `why`, when it is not or the file cannot be made.
  std::function<bool(const std::string& dir, std::string& why)> locks_conflict;
};

NetfsProbe SystemNetfsProbe();

struct NetfsFindings {
  std::vector<std::string> problems;  // what would lose money or updates
  std::vector<std::string> notes;     // what the sysop should know, or what was not checked
};

// The findings for the directory `dir` (absolute, ending in "/"), named
// `what` ("data directory") in the lines.
NetfsFindings CheckSharedDirectory(const std::string& what, const std::string& dir,
                                   const NetfsProbe& probe);
