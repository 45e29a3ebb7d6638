#include "check_install.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "books/drawing_record.h"
#include "books/sale.h"
#include "error.h"
#include "file_io.h"
#include "host_files.h"
#include "records.h"
#include "text.h"

namespace {

// The three programs that live beside VPH.CFG.
const char* const kPrograms[] = {"VPH", "VPHDRAW", "VPHNPC"};

// What each line of VPH.CFG holds.
const char* const kLineNames[kConfigLines] = {
    "host directory", "data directory",      "reserved value", "ticket price",
    "prize share",    "prize share",         "prize share",   "prize share",
    "jackpot reset value", "jackpot limit", "roll-over mode"};

std::string Quoted(const std::string& text) { return Quote(text); }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The text as one word of a shell command line, for a command the sysop
// can paste: in single quotes, each quote inside written '\\''.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The problem of a CR LF file whose lines end in LF alone, where that changes
// what the programs read: a lone LF ends nothing for them, so the line after
// it runs on into the one before.  A lone LF with nothing but line ends behind
// it harms nothing and is passed over.  `name` is how the sysop knows the file.
std::string LfOnlyProblem(const std::string& path, const std::string& name,
                          const std::string& file_bytes) {
  const std::string bytes = file_bytes.substr(0, file_bytes.find('\x1a'));
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    if (at > 0 && bytes[at - 1] == '\r') continue;
    if (bytes.find_first_not_of(" \r\n", at + 1) == std::string::npos) return "";
    const std::string which =
        bytes.find("\r\n") == std::string::npos
            ? "the lines of " + name + " end in LF only"
            : "line " + std::to_string(std::count(bytes.begin(), bytes.begin() + static_cast<long>(at), '\n') + 1) +
                  " of " + name + " ends in LF only";
    return path + ": " + which + "; the programs need CR LF: convert it with sed -i 's/\\r*$/\\r/' " +
           ShellQuoted(path);
  }
  return "";
}

// The users besides `owner` in the group: its members and those whose own
// group it is.
std::vector<std::string> OthersInGroup(gid_t gid, const std::string& owner) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (name != owner && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  if (const struct group* entry = ::getgrgid(gid)) {
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) add(*member);
  }
  ::setpwent();
  while (const struct passwd* user = ::getpwent()) {
    if (user->pw_gid == gid) add(user->pw_name);
  }
  ::endpwent();
  return names;
}

std::string NameOfUser(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : "user " + std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
  const struct group* entry = ::getgrgid(gid);
  return entry != nullptr ? std::string(entry->gr_name) : "group " + std::to_string(gid);
}

// The user the tests of access are made for, by name where it has one.
std::string UserName() { return NameOfUser(::getuid()); }

class Checker {
 public:
  Checker(std::string install_dir, const NetfsProbe& probe, std::vector<std::string>& notes)
      : dir_(std::move(install_dir)), probe_(probe), notes_(notes) {}

  std::vector<std::string> Run() {
    CheckPrograms();
    std::vector<std::string> fields;
    if (!ReadConfigFields(fields)) return problems_;
    // A comma ends a value, so from a line that holds one on, each value the
    // programs read is the next line's: only the lines before it are checked
    // as what they were meant to be.
    const int aligned = FirstCutLine();
    auto field = [&](int line) -> const std::string* {
      return line < aligned && line <= static_cast<int>(fields.size())
                 ? &fields[static_cast<std::size_t>(line - 1)]
                 : nullptr;
    };
    if (const std::string* host = field(1)) {
      if (CheckDirectory(1, "host directory", *host)) {
        CheckOthersWrite(1, "host directory", *host);
        CheckFilesystem("host directory", DirPrefix(*host));
        CheckHostFiles(DirPrefix(*host));
      }
    }
    if (const std::string* data = field(2)) {
      if (CheckDirectory(2, "data directory", *data)) {
        CheckOthersWrite(2, "data directory", *data);
        CheckFilesystem("data directory", DirPrefix(*data));
        CheckDataFiles(DirPrefix(*data));
      }
    }
    const Config config = ConfigOfFields(fields);
    for (int line = kPriceLine; line <= kModeLine; ++line) {
      if (field(line) != nullptr) CheckValue(config, line);
    }
    if (!cut_.empty()) Line(aligned, cut_);
    return problems_;
  }

 private:
  void Problem(const std::string& text) { problems_.push_back(text); }
  void Line(int line, const std::string& text) {
    Problem(config_ + " line " + std::to_string(line) + ": " + text);
  }

  // The file's bytes, read as the programs read it; false, with the problem
  // recorded (`missing` when it is not there), when it cannot be read.
  bool ReadWholeFile(const std::string& path, const std::string& missing, std::string& bytes,
                     LinksFollowed links = LinksFollowed::kNo) {
    try {
      FileHandle file = OpenFile(path, OpenMode::kReadShared, links);
      bytes = ReadAll(file);
      file.Close();
    } catch (const RunError& error) {
      Problem(path + ": " + (error.code == kFileNotFound ? missing : ErrorMessage(error.code)));
      return false;
    }
    return true;
  }

  void CheckPrograms() {
    for (const char* program : kPrograms) {
      std::string path = dir_ + program;
      if (!IsFile(path)) {
        Problem(path + ": missing");
      } else if (::access(path.c_str(), X_OK) != 0) {
        Problem(path + ": cannot be run by " + UserName());
      }
    }
  }

  // The fields of VPH.CFG as the programs read them (commas and quotes
  // included); false when the file cannot be read at all.
  bool ReadConfigFields(std::vector<std::string>& fields) {
    config_ = ResolveName(dir_ + kConfigFile);
    // VPH.CFG is the sysop's, beside the programs, and may be a link to
    // where the sysop keeps it (a package's conffile in /etc, say).
    if (!ReadWholeFile(config_, "missing", config_bytes_, LinksFollowed::kYes)) return false;
    const std::string lf_only = LfOnlyProblem(config_, kConfigFile, config_bytes_);
    if (!lf_only.empty()) Problem(lf_only);
    FieldReader reader(config_bytes_);
    try {
      while (static_cast<int>(fields.size()) < kConfigLines) fields.push_back(reader.ReadField());
    } catch (const RunError&) {
      Problem(config_ + ": holds " + std::to_string(fields.size()) + " of the " +
              std::to_string(kConfigLines) +
              " values the programs read (a comma also ends a value)");
    }
    return true;
  }

  // The first line of VPH.CFG that the field reader takes for more than one
  // value (a comma outside double quotes: "1,000" is read as 1, and 000 as
  // the next line's value), its problem kept in cut_; one past the last line
  // when there is none.
  int FirstCutLine() {
    std::string bytes = config_bytes_.substr(0, config_bytes_.find('\x1a'));
    std::size_t at = 0;
    for (int line = 1; line <= kConfigLines && at < bytes.size(); ++line) {
      std::size_t end = std::min(bytes.find('\r', at), bytes.size());
      std::string text = bytes.substr(at, end - at);
      at = end + 1;
      text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());  // as the reader does
      FieldReader reader(text + "\r");
      std::vector<std::string> values;
      try {
        for (;;) values.push_back(reader.ReadField());
      } catch (const RunError&) {
        // the end of the line
      }
      if (values.size() > 1) {
        cut_ = kLineNames[line - 1] + std::string(" ") + Quoted(Trim(text)) +
               " holds a comma, which ends a value: the programs read " + Quoted(values[0]) +
               " there and every later line one value off";
        return line;
      }
    }
    return kConfigLines + 1;
  }

  // True when the directory is there and usable.
  bool CheckDirectory(int line, const std::string& what, const std::string& text) {
    std::string dir = DirPrefix(text);
    if (dir.empty() || dir.back() != '/') {
      Line(line, what + " " + Quoted(text) +
                     " does not end in / (the add-on reads it as if it did; write the / so"
                     " nothing else takes it for a name prefix)");
      return false;
    }
    if (dir[0] != '/') {
      Line(line, what + " " + Quoted(text) +
                     " is not an absolute path (each program would look for it from its own "
                     "current directory)");
      return false;
    }
    if (!IsDirectory(dir)) {
      Line(line, what + " " + Quoted(text) + " does not exist");
      return false;
    }
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
      Line(line, what + " " + Quoted(text) + " cannot be written by " + UserName());
      return false;
    }
    return true;
  }

  // A directory that other users can write: anyone there can plant a file
  // or a link under a name the programs open (a ticket, a mailbox, the news).
  // A group that holds nobody but the owner (a user's own group) is harmless.
  void CheckOthersWrite(int line, const std::string& what, const std::string& text) {
    const std::string dir = DirPrefix(text);
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0) return;
    const std::string start = what + " " + Quoted(text) + " can be written by ";
    const std::string risk = ", who could plant files or links there for the programs to open: ";
    if ((info.st_mode & S_IWOTH) != 0) {
      Line(line, start + "every user of the machine" + risk + "chmod o-w " + ShellQuoted(dir));
      return;
    }
    if ((info.st_mode & S_IWGRP) == 0) return;
    const std::vector<std::string> others = OthersInGroup(info.st_gid, NameOfUser(info.st_uid));
    if (others.empty()) return;
    std::string names;
    for (const std::string& name : others) names += (names.empty() ? "" : ", ") + name;
    const std::string group = NameOfGroup(info.st_gid);
    Line(line, start + "the group " + group + " (" + names + ")" + risk + "chmod g-w " +
                   ShellQuoted(dir) + ", or keep in " + group +
                   " only the users the BBS and the host game run as");
  }

  // A shared directory on a network filesystem: named, and held against
  // the set-up that keeps the books across machines.  A line about the
  // mount both directories are on is given once.
  void CheckFilesystem(const std::string& what, const std::string& dir) {
    NetfsFindings found = CheckSharedDirectory(what, dir, probe_);
    for (const std::string& problem : found.problems) {
      if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end()) Problem(problem);
    }
    for (const std::string& note : found.notes) {
      if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) notes_.push_back(note);
    }
  }

  void CheckDataFiles(const std::string& data) {
    std::string jackpot = ResolveName(data + kJackpotFile);
    std::string bytes;
    if (!ReadWholeFile(jackpot, "missing (no program creates it; write the starting jackpot into it)",
                       bytes)) {
      return;
    }
    const std::string lf_only = LfOnlyProblem(jackpot, kJackpotFile, bytes);
    if (!lf_only.empty()) Problem(lf_only);
    std::string problem = JackpotProblem(bytes);
    if (!problem.empty()) Problem(jackpot + ": " + problem);
    if (::access(jackpot.c_str(), W_OK) != 0) {
      Problem(jackpot + ": cannot be written by " + UserName());
    }
    CheckWritableIfThere(ResolveName(data + kPlayerFile));
    // The drawing's journal (left by a drawing run as another user, root
    // say) would stop every later drawing; so would a sale's journal.
    CheckWritableIfThere(ResolveName(data + "VPHDRAW.JNL"));
    // The record of the drawings is appended to in place (the bulletins are
    // renamed over, which the directory's check covers).
    CheckWritableIfThere(ResolveName(data + kDrawingRecordFile));
    for (int player = kFirstPlayer; player <= kLastPlayer; ++player) {
      CheckWritableIfThere(ResolveName(data + SaleJournalName(player)));
    }
  }

  // The news and the mailboxes are appended to by copying them back in place.
  void CheckHostFiles(const std::string& host) {
    std::vector<std::string> names{kNewsFile};
    for (int player = kFirstPlayer; player <= kLastPlayer; ++player) names.push_back(MailboxName(player));
    for (const std::string& name : names) CheckWritableIfThere(ResolveName(host + name));
  }

  void CheckWritableIfThere(const std::string& path) {
    if (IsFile(path) && ::access(path.c_str(), R_OK | W_OK) != 0) {
      Problem(path + ": cannot be written by " + UserName());
    }
  }

  // The value held to the rule of the step that uses it (records.h), and
  // only explained here.
  void CheckValue(const Config& config, int line) {
    try {
      CheckConfigLine(config, line);
    } catch (const RunError&) {
      Line(line, Explanation(line, ConfigValue(config, line)));
    }
  }

  static std::string Explanation(int line, const std::string& text) {
    const std::string what = kLineNames[line - 1] + std::string(" ") + Quoted(text);
    if (line >= kFirstShareLine && line <= kLastShareLine) {
      return what + " is not digits (the digits after a decimal point: 25 is a quarter)";
    }
    if (line == kModeLine) return what + " is neither * (double the jackpot) nor + (add line 9)";
    const bool limit = line == kLimitLine;
    const std::string digits = TrimRight(text).substr(std::min<std::size_t>(1, text.size()));
    const bool signed_digits = !text.empty() && (text[0] == '-' || text[0] == '+') && AllDigits(digits);
    if (signed_digits && (text[0] == '+' || digits.find_first_not_of('0') == std::string::npos)) {
      return what + " has a sign (write the digits alone" + (limit ? ", or -1 for no limit)" : ")");
    }
    if (signed_digits) return what + " is below 0" + (limit ? " (-1 is the only negative limit: none)" : "");
    return what + " is not a whole number" + (limit ? " (or -1 for no limit)" : "");
  }

  std::string dir_;
  const NetfsProbe& probe_;
  std::vector<std::string>& notes_;
  std::string config_;
  std::string config_bytes_;
  std::string cut_;  // the problem of the line a comma cuts
  std::vector<std::string> problems_;
};

}  // namespace

std::string JackpotProblem(const std::string& bytes) {
  const std::string line = FirstLine(bytes);
  try {
    JackpotValue(line, kJackpotFile);  // the rule the door and the drawing read by
  } catch (const RunError& error) {
    if (error.code == kInputPastEnd) {
      return "empty (it holds the jackpot: one line, a whole number of gold pieces)";
    }
    return Quoted(line) + " is not a jackpot (a whole number from 0 to 2147483647)";
  }
  return "";
}

std::vector<std::string> CheckInstallation(const std::string& install_dir, const NetfsProbe& probe,
                                           std::vector<std::string>& notes) {
  return Checker(install_dir, probe, notes).Run();
}

std::vector<std::string> CheckInstallation(const std::string& install_dir) {
  std::vector<std::string> notes;
  return CheckInstallation(install_dir, SystemNetfsProbe(), notes);
}
