/*
 * Turns an strace log into an ordered list of file changes, then replays chosen subsets of that
 * list to get the directory contents a power cut could leave. ParseTrace splits the log into
 * calls; the PowerCutRecording constructor maps them to changes and applies each to a Disk as it
 * goes, because later calls need the current names and sizes. DurableAt finds the flush that
 * secures a change, and States uses it to decide which changes Apply replays. Inode numbers are
 * the recording's own counters, not the file system's. ReadDirFiles and WriteDirFiles move such
 * contents from and to real directories.
 */
#include "power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kDirs[] = {"host", "data"};

// One argument of a traced call: its text, a quoted string decoded, and the
// path strace -y gives after a descriptor ("3</a/b>").
struct Arg {
  std::string text;
  // Strings inside one argument are appended to each other, so an argument in braces or brackets
  // with several strings holds them all joined.
  std::string str;
  std::string path;
  // Tells an empty string argument from an argument that is no string at all, as both leave str
  // empty.
  bool quoted = false;
};

struct Call {
  int pid = 0;
  std::string name;
  std::vector<Arg> args;
  long long ret = -1;
  std::string ret_path;
  std::string line;
};

// Gives -1 for a character that is no hex digit; Unescape relies on that to reject a malformed
// escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strace's escapes: \xHH (all of them under -xx) and the C ones.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    // Both digits must be present. For \x41 the result is 4 * 16 + 1 = 65, the letter A, and i
    // moves on past the two digits.
    if (c == 'x' && i + 2 < s.size()) {
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) throw std::runtime_error("bad escape in " + s);
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else {
      // Covers \" and \\, where the character after the backslash stands for itself.
      out += c;
    }
  }
  return out;
}

// Splits "a, "b,c", {d, e}, 3</x>" at the commas outside strings, braces and
// paths.
std::vector<Arg> SplitArgs(const std::string& text) {
  std::vector<Arg> args;
  Arg current;
  int depth = 0;
  // Drops the leading blanks left by the ", " separator and resets current, so that no path or
  // quoted flag leaks into the next argument.
  auto finish = [&] {
    std::string t = current.text;
    const auto first = t.find_first_not_of(' ');
    current.text = first == std::string::npos ? "" : t.substr(first);
    args.push_back(current);
    current = Arg{};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      // Leaves i on the closing quote. The character after a backslash is skipped, so an escaped
      // quote does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      current.str += Unescape(text.substr(start, i - start));
      current.quoted = true;
      // A placeholder keeps the text non-empty without copying the content: 3</a>, "\x41", 2 gives
      // the texts 3, "" and 2, with path /a on the first and str A on the second.
      current.text += "\"\"";
      // strace puts "..." after a string it shortened. Replaying part of a write would give wrong
      // file contents, so the parse stops here.
      if (text.compare(i + 1, 3, "...") == 0) throw std::runtime_error("string cut short: " + text);
    } else if (c == '<' && depth == 0) {
      const std::size_t end = text.find('>', i);
      current.path = Unescape(text.substr(i + 1, end - i - 1));
      i = end;
    } else if ((c == '{' || c == '[') && ++depth) {
      current.text += c;
    } else if ((c == '}' || c == ']') && depth--) {
      current.text += c;
    } else if (c == ',' && depth == 0) {
      finish();
    } else {
      current.text += c;
    }
  }
  // The last argument has no comma after it. An empty list gives no arguments at all rather than
  // one blank one.
  if (!current.text.empty() || current.quoted || !current.path.empty()) finish();
  return args;
}

// The calls of a trace, the halves of an interrupted call joined.
std::vector<Call> ParseTrace(const std::string& text) {
  std::vector<Call> calls;
  // Keyed by process, since calls of several processes interleave under -f and each half must find
  // its own partner.
  std::map<int, std::string> unfinished;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = 0;
    int pid = 0;
    while (at < line.size() && isdigit(static_cast<unsigned char>(line[at])))
      pid = pid * 10 + (line[at++] - '0');
    while (at < line.size() && line[at] == ' ') ++at;
    std::string rest = line.substr(at);
    // Lines with "+++" report a process exit and lines with "---" a signal; neither is a call.
    if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 || rest.empty()) continue;
    const std::string cut = " <unfinished ...>";
    if (rest.size() >= cut.size() && rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = rest.substr(0, rest.size() - cut.size());
      continue;
    }
    if (rest.rfind("<... ", 0) == 0) {
      const std::size_t resumed = rest.find(" resumed>");
      // " resumed>" is 9 characters long, so what follows it continues the argument list exactly
      // where the first half was cut. The joined call takes its place in the order at the line
      // where it finished.
      rest = unfinished[pid] + rest.substr(resumed + 9);
      unfinished.erase(pid);
    }
    const std::size_t open = rest.find('(');
    // Searched from the end, so the result is split off at the last such mark on the line.
    const std::size_t close = rest.rfind(") = ");
    if (open == std::string::npos || close == std::string::npos) continue;
    Call call;
    call.pid = pid;
    call.line = rest;
    call.name = rest.substr(0, open);
    call.args = SplitArgs(rest.substr(open + 1, close - open - 1));
    const std::string ret = rest.substr(close + 4);
    if (ret.rfind("?", 0) == 0) continue;  // the process died in the call: its result is unknown
    // Base 0 takes decimal and 0x results alike, and the conversion stops at the first character
    // that does not fit: "3</r/data/a>" gives 3, "-1 ENOENT" gives -1.
    call.ret = std::strtoll(ret.c_str(), nullptr, 0);
    const std::size_t lt = ret.find('<');
    if (lt != std::string::npos && call.ret >= 0)
      call.ret_path = Unescape(ret.substr(lt + 1, ret.rfind('>') - lt - 1));
    calls.push_back(call);
  }
  return calls;
}

struct OpenFile {
  std::string path;  // as watched ("data/NAME", or "data" for the directory)
  // Stays -1 for a directory; the fsync branch tells a directory flush from a file flush by this.
  int inode = -1;
  bool append = false;
  // Where the next plain write lands. write and lseek move it, pwrite64 does not.
  off_t offset = 0;
};

std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// An absolute name ignores dir, as in the system calls. The result is worked out from the text
// alone: "/r/data" with "../host/a" gives "/r/host/a".
std::string Joined(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return Normal(name);
  return Normal(dir + "/" + name);
}

void Resize(std::string& bytes, off_t length) {
  bytes.resize(static_cast<std::size_t>(length), '\0');
}

// A write beyond the end fills the gap with zero bytes, as a sparse file reads back: "xy" at 5
// into "abc" resizes to 7 bytes, with two zeros between c and x.
void WriteInto(std::string& bytes, off_t at, const std::string& data) {
  if (bytes.size() < static_cast<std::size_t>(at) + data.size())
    Resize(bytes, at + static_cast<off_t>(data.size()));
  bytes.replace(static_cast<std::size_t>(at), data.size(), data);
}

// The files and their contents while changes are applied: names point at
// inodes, so that a write through a descriptor reaches its file whatever
// became of its name.
struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;

  void Apply(const FileChange& c) {
    switch (c.kind) {
      case FileChange::kCreate:
        names[c.path] = c.inode;
        // Makes an empty entry if there is none, so that Files finds bytes for a file that was
        // created and never written.
        bytes[c.inode];
        break;
      case FileChange::kWrite:
        WriteInto(bytes[c.inode], c.at, c.bytes);
        break;
      case FileChange::kCut:
        Resize(bytes[c.inode], c.at);
        break;
      case FileChange::kRename:
        // In a replay the creation of the source may have been lost; the rename then has nothing
        // to move and is skipped. Otherwise the target name is taken over, while the bytes of the
        // inode it named before stay in the map.
        if (names.count(c.path) != 0) {
          const int inode = names[c.path];
          names.erase(c.path);
          names[c.to] = inode;
        }
        break;
      case FileChange::kLink:
        if (names.count(c.path) != 0) names[c.to] = names[c.path];
        break;
      case FileChange::kDelete:
        // Only the name goes. The bytes remain for other links and for writes through a descriptor
        // still open.
        names.erase(c.path);
        break;
      // Flushes change no contents; they matter only to DurableAt and States.
      default:
        break;
    }
  }
  DirFiles Files() const {
    DirFiles files;
    for (const auto& [name, inode] : names) files[name] = bytes.at(inode);
    return files;
  }
};

// Gives "data" for both "data/NAME" and "data", because substr takes the whole text when there is
// no slash.
std::string DirOf(const std::string& path) { return path.substr(0, path.find('/')); }

FileChange Change(FileChange::Kind kind, const std::string& path, const std::string& to = "") {
  FileChange change;
  change.kind = kind;
  change.path = path;
  change.to = to;
  return change;
}

}  // namespace

// The text ends up in CrashState::what, so a write shows its offset and size rather than its
// bytes.
std::string FileChange::Describe() const {
  switch (kind) {
    case kCreate:
      return "create " + path;
    case kWrite:
      return "write " + path + " @" + std::to_string(at) + " (" + std::to_string(bytes.size()) +
             " bytes)";
    case kCut:
      return "cut " + path + " to " + std::to_string(at);
    case kRename:
      return "rename " + path + " -> " + to;
    case kLink:
      return "link " + path + " -> " + to;
    case kDelete:
      return "delete " + path;
    case kFlushFile:
      return "fsync " + path;
    case kFlushDir:
      return "fsync dir " + path;
    case kFlushAll:
      return "sync";
  }
  return "?";
}

DirFiles ReadDirFiles(const std::string& root) {
  DirFiles files;
  for (const char* dir : kDirs) {
    std::error_code ignored;
    // With the error code a directory that cannot be opened yields no entries instead of an
    // exception, so a missing host/ or data/ counts as empty.
    for (const auto& entry : fs::directory_iterator(fs::path(root) / dir, ignored)) {
      if (entry.is_regular_file()) {
        files[std::string(dir) + "/" + entry.path().filename().string()] =
            ReadFileBytes(entry.path().string());
      }
    }
  }
  return files;
}

void WriteDirFiles(const std::string& root, const DirFiles& files, int age_s,
                   const std::map<std::string, std::string>& links) {
  // utimensat takes two stamps, access time first and modification time second; both get the same
  // value.
  timespec then[2];
  clock_gettime(CLOCK_REALTIME, &then[0]);
  then[0].tv_sec -= age_s;
  then[1] = then[0];
  for (const char* dir : kDirs) fs::create_directories(fs::path(root) / dir);
  for (const auto& [name, bytes] : files) {
    const std::string path = (fs::path(root) / name).string();
    const auto link = links.find(name);
    if (link != links.end()) {
      // The link target is used as given, not joined to root. Its bytes from `files` and the stamp
      // are skipped, since both would go to the shared file.
      fs::create_hard_link(link->second, path);
      continue;
    }
    WriteFileBytes(path, bytes);
    // Must follow the write, which sets the modification time to now.
    utimensat(AT_FDCWD, path.c_str(), then, 0);
  }
}

// The options and the parser depend on each other: -f puts the process number first, -y supplies
// the descriptor paths, and -xx keeps quotes and newlines in data from looking like syntax. A
// string longer than the -s limit makes SplitArgs throw. A call added to the trace list also needs
// a branch in the constructor, or it throws when it touches a watched file.
std::vector<std::string> PowerCutStrace(const std::string& trace) {
  return {"/usr/bin/strace",
          "-f",
          "-y",
          "-xx",
          "-s",
          "16777216",
          "-e",
          "signal=none",
          "-o",
          trace,
          "-e",
          "trace=open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,"
          "fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,link,linkat,unlink,unlinkat,"
          "mkdir,mkdirat,rmdir,lseek,fallocate,copy_file_range,sendfile,splice,mmap"};
}

PowerCutRecording::PowerCutRecording(const std::string& strace_text, const std::string& root,
                                     const std::string& cwd, const DirFiles& before)
    : before_(before) {
  // strace shows descriptor paths with symbolic links resolved, so root has to be resolved too
  // before prefixes are compared.
  const std::string top = Normal(fs::weakly_canonical(root).string());
  // "data/NAME" for a file directly in host/ or data/, "data" for the
  // directory itself, "" for anything else.
  auto watched = [&](const std::string& absolute) -> std::string {
    const std::string path = Normal(absolute);
    // The slash is part of the comparison, so with root /r the path /r2/data/a is not taken for
    // one inside it.
    if (path.compare(0, top.size() + 1, top + "/") != 0) return "";
    const std::string rel = path.substr(top.size() + 1);
    const std::string dir = DirOf(rel);
    if (dir != "host" && dir != "data") return "";
    if (rel == dir) return rel;
    // Looks for a second slash: "data/a" is kept, "data/sub/a" gives "".
    return rel.find('/', dir.size() + 1) == std::string::npos ? rel : "";
  };
  Disk disk;
  int next_inode = 0;
  for (const auto& [name, bytes] : before) {
    // Files from before the run take the first numbers. With two of them they are 0 and 1, and the
    // first file created gets 2.
    before_inodes_[name] = next_inode;
    disk.names[name] = next_inode;
    disk.bytes[next_inode++] = bytes;
  }
  std::map<std::pair<int, long long>, OpenFile> open_files;
  auto add = [&](FileChange change) {
    // Applied before the move, which may leave `change` empty.
    disk.Apply(change);
    changes_.push_back(std::move(change));
  };
  auto file_of = [&](const Call& call) -> OpenFile* {
    // A descriptor's path tells whether it is one of the files watched now
    // (closes are not traced: a number seen before may name another file).
    if (watched(call.args.at(0).path).empty()) return nullptr;
    const auto it =
        open_files.find({call.pid, std::strtoll(call.args.at(0).text.c_str(), nullptr, 10)});
    if (it == open_files.end())
      throw std::runtime_error("a descriptor the recording did not see opened: " + call.line);
    return &it->second;
  };
  // The name argument `index` of a call, against its directory descriptor
  // argument `dir_index` (-1: the current directory).
  auto name_arg = [&](const Call& call, std::size_t index, int dir_index) {
    std::string dir = cwd;
    if (dir_index >= 0 && !call.args.at(static_cast<std::size_t>(dir_index)).path.empty()) {
      dir = call.args.at(static_cast<std::size_t>(dir_index)).path;
    }
    return watched(Joined(dir, call.args.at(index).str));
  };
  for (const Call& call : ParseTrace(strace_text)) {
    const std::string& n = call.name;
    // A failed call changed nothing.
    if (call.ret < 0) continue;
    if (n == "open" || n == "openat" || n == "creat") {
      // Uses the path of the returned descriptor, not the name argument, so the directory the name
      // was relative to does not matter here.
      const std::string path = watched(call.ret_path);
      if (path.empty()) continue;
      const std::string flags =
          n == "creat" ? "O_CREAT|O_TRUNC" : call.args.at(n == "openat" ? 2 : 1).text;
      OpenFile file;
      file.path = path;
      file.append = flags.find("O_APPEND") != std::string::npos;
      if (path.find('/') != std::string::npos) {
        // Every existing file must be in `before`. An unknown one opened without O_CREAT means the
        // two do not match, and its contents could not be replayed.
        if (disk.names.count(path) == 0) {
          if (flags.find("O_CREAT") == std::string::npos)
            throw std::runtime_error("opened a file never made: " + call.line);
          FileChange create = Change(FileChange::kCreate, path);
          create.inode = next_inode++;
          add(create);
        } else if (flags.find("O_TRUNC") != std::string::npos) {
          FileChange cut = Change(FileChange::kCut, path);
          cut.inode = disk.names[path];
          cut.at = 0;
          add(cut);
        }
        file.inode = disk.names[path];
      }
      // Overwrites an earlier entry, as a closed descriptor number is handed out again.
      open_files[{call.pid, call.ret}] = file;
    } else if (n == "write" || n == "pwrite64") {
      OpenFile* file = file_of(call);
      if (file == nullptr) continue;
      FileChange write = Change(FileChange::kWrite, file->path);
      write.inode = file->inode;
      // A short write counts only for the bytes the kernel took: a result of 3 for a buffer of 10
      // keeps the first 3.
      write.bytes = call.args.at(1).str.substr(0, static_cast<std::size_t>(call.ret));
      if (n == "pwrite64") {
        write.at = std::strtoll(call.args.at(3).text.c_str(), nullptr, 10);
      } else {
        // An append goes to the current end of the file, which is why the disk is kept up to date
        // during parsing. Otherwise writes follow each other: 4 then 6 bytes from offset 0 land at
        // 0 and 4 and leave the offset at 10.
        write.at = file->append ? static_cast<off_t>(disk.bytes[file->inode].size()) : file->offset;
        file->offset = write.at + static_cast<off_t>(write.bytes.size());
      }
      add(write);
    } else if (n == "lseek") {
      // lseek returns the resulting offset, so its whence argument need not be read.
      if (OpenFile* file = file_of(call)) file->offset = static_cast<off_t>(call.ret);
    } else if (n == "ftruncate") {
      OpenFile* file = file_of(call);
      if (file == nullptr) continue;
      FileChange cut = Change(FileChange::kCut, file->path);
      cut.inode = file->inode;
      cut.at = std::strtoll(call.args.at(1).text.c_str(), nullptr, 10);
      add(cut);
    } else if (n == "fsync" || n == "fdatasync") {
      OpenFile* file = file_of(call);
      if (file == nullptr) continue;
      FileChange flush =
          Change(file->inode < 0 ? FileChange::kFlushDir : FileChange::kFlushFile, file->path);
      flush.inode = file->inode;
      add(flush);
    } else if (n == "sync" || n == "syncfs") {
      add(Change(FileChange::kFlushAll, ""));
    } else if (n == "rename" || n == "renameat" || n == "renameat2" || n == "link" ||
               n == "linkat") {
      // True for the forms with directory descriptors, whose names are arguments 1 and 3 instead
      // of 0 and 1. "rename" has 6 letters, but so has "linkat", hence the separate test.
      const bool at = n.size() > 6 || n == "linkat";
      const std::string from = name_arg(call, at ? 1 : 0, at ? 0 : -1);
      const std::string to = name_arg(call, at ? 3 : 1, at ? 2 : -1);
      // With both names outside, the call is of no interest. With just one, the file would appear
      // or vanish in a way no FileChange can express.
      if (from.empty() && to.empty()) continue;
      if (from.empty() || to.empty())
        throw std::runtime_error("a name moved in or out of the installation: " + call.line);
      FileChange change = Change(n[0] == 'r' ? FileChange::kRename : FileChange::kLink, from, to);
      change.inode = disk.names.count(from) != 0 ? disk.names[from] : -1;
      add(change);
    } else if (n == "unlink" || n == "unlinkat") {
      const std::string path = name_arg(call, n == "unlinkat" ? 1 : 0, n == "unlinkat" ? 0 : -1);
      if (path.empty()) continue;
      if (n == "unlinkat" && call.args.at(2).text.find("AT_REMOVEDIR") != std::string::npos) {
        throw std::runtime_error("a directory removed: " + call.line);
      }
      FileChange remove = Change(FileChange::kDelete, path);
      remove.inode = disk.names.count(path) != 0 ? disk.names[path] : -1;
      add(remove);
    } else {
      // writev, truncate, mkdir, fallocate, copy_file_range, mmap ...: none
      // of the programs uses them on these files today.
      bool touches = false;
      // Checks descriptor paths as well as quoted names taken from cwd. Throwing beats ignoring
      // the call, since a change left out would make the later states wrong.
      for (const Arg& arg : call.args)
        touches = touches || !watched(arg.path).empty() ||
                  (arg.quoted && !watched(Joined(cwd, arg.str)).empty());
      if (touches)
        throw std::runtime_error("a call the power-cut model does not know: " + call.line);
    }
  }
}

// Contents wait for a flush of the same inode, names for a flush of their directories. With create
// data/a, write, fsync of the file, fsync of data as changes 0 to 3, change 0 is durable at 3 and
// change 1 at 2.
std::size_t PowerCutRecording::DurableAt(std::size_t i) const {
  const FileChange& c = changes_[i];
  std::vector<std::string> dirs;
  if (c.kind == FileChange::kCreate || c.kind == FileChange::kDelete) dirs = {DirOf(c.path)};
  if (c.kind == FileChange::kRename || c.kind == FileChange::kLink)
    dirs = {DirOf(c.path), DirOf(c.to)};
  // A set, so a rename within data/ waits for one flush, while one from data/ to host/ waits for
  // both, in either order.
  std::set<std::string> waiting(dirs.begin(), dirs.end());
  for (std::size_t j = i + 1; j < changes_.size(); ++j) {
    const FileChange& f = changes_[j];
    if (f.kind == FileChange::kFlushAll) return j;
    if (dirs.empty() && f.kind == FileChange::kFlushFile && f.inode == c.inode) return j;
    if (f.kind == FileChange::kFlushDir) waiting.erase(f.path);
    if (!dirs.empty() && waiting.empty()) return j;
  }
  // Past the last index, so States counts the change as pending even for a cut at the end.
  return changes_.size();
}

// Starts over from the files before the run on each call, so results do not depend on earlier
// ones. `kept` needs an entry for every change, flushes included. `inodes` may be null.
DirFiles PowerCutRecording::Apply(const std::vector<bool>& kept, FileInodes* inodes) const {
  Disk disk;
  for (const auto& [name, inode] : before_inodes_) {
    disk.names[name] = inode;
    disk.bytes[inode] = before_.at(name);
  }
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    // A lost change is simply left out. A write kept without its create fills an inode that no
    // name points at, so the file does not show in the result.
    if (kept[i]) disk.Apply(changes_[i]);
  }
  if (inodes != nullptr) *inodes = disk.names;
  return disk.Files();
}

std::vector<CrashState> PowerCutRecording::States() const {
  const std::size_t count = changes_.size();
  std::vector<std::size_t> durable(count);
  for (std::size_t i = 0; i < count; ++i) durable[i] = DurableAt(i);
  std::vector<CrashState> states;
  std::set<DirFiles> seen;
  for (std::size_t cut = 0; cut <= count; ++cut) {
    if (cut != count && cut != 0 && !changes_[cut].IsFlush()) continue;
    std::vector<bool> kept(count, false);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < cut; ++i) {
      if (changes_[i].IsFlush()) continue;
      // Strictly less, as the flush at index `cut` has not happened yet. In the example at
      // DurableAt, a cut at 3 keeps the write but leaves the create pending, giving one state
      // without data/a and one with its bytes.
      if (durable[i] < cut) {
        kept[i] = true;
      } else {
        pending.push_back(i);
      }
    }
    for (std::size_t k = 0; k <= pending.size(); ++k) {
      // kept carries over from one round to the next, so each round adds one more pending change
      // in order; k = 0 keeps only the durable ones.
      if (k > 0) kept[pending[k - 1]] = true;
      FileInodes inodes;
      DirFiles files = Apply(kept, &inodes);
      // States are compared by names and bytes alone. A repeated one keeps the description, cut
      // and inodes of its first appearance.
      if (!seen.insert(files).second) continue;
      std::string what = "cut " +
                         (cut == count ? std::string("at the end")
                                       : "before change " + std::to_string(cut) + " (" +
                                             changes_[cut].Describe() + ")") +
                         ", " + std::to_string(k) + " of " + std::to_string(pending.size()) +
                         " unflushed changes kept";
      if (k < pending.size()) {
        what += "; lost:";
        // Names at most 8 lost changes: with 12 pending and k = 2 it lists entries 2 to 9 and adds
        // " ...", because 12 is more than 10.
        for (std::size_t j = k; j < pending.size() && j < k + 8; ++j)
          what += " [" + changes_[pending[j]].Describe() + "]";
        if (pending.size() > k + 8) what += " ...";
      }
      states.push_back({what, cut, std::move(files), std::move(inodes)});
    }
  }
  return states;
}
