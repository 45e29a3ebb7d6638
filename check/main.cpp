// VPHCHECK, the installation check: reads the installation in DIR (by
// default the directory of its own program file, where it is installed beside
// the other programs) and prints one line for everything that is wrong.
// Every money step a recovery could not decide is listed too, each with the
// command that clears it once the sysop has dealt with it.
// Exit status 0: sound; 1: problems listed; 2: the check itself could not run.
//   VPHCHECK [--user NAME] [DIR]
//   VPHCHECK [--user NAME] --clear N|SALE.n|VPHDRAW.JNL [DIR]
//   VPHCHECK --drawings [N] [DIR]      the last N drawings on record (10)
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "check_install.h"
#include "drawing_table.h"
#include "outstanding.h"
#include "file_io.h"

namespace {

constexpr int kSound = 0;
constexpr int kProblems = 1;
constexpr int kCannotCheck = 2;

int Usage() {
  std::cerr << "usage: VPHCHECK [--user NAME] [--clear WHAT] [DIR]\n"
               "       VPHCHECK [--user NAME] --drawings [N] [DIR]\n"
               "  DIR   the installation (programs and VPH.CFG); default: VPHCHECK's own\n"
               "  NAME  the user the door and the drawing run as; directories and files\n"
               "        are tested for that user (only root can name another user)\n"
               "  WHAT  a doubt's number (marked as dealt with), or SALE.n or VPHDRAW.JNL\n"
               "        (a journal that cannot be read, removed once settled by hand)\n"
               "  N     how many of the last drawings on record to show (10)\n";
  return kCannotCheck;
}

// Takes on the identity of `name` for good, so that every later test of
// access is the one that user would meet.
bool BecomeUser(const std::string& name) {
  const struct passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) {
    std::cerr << "VPHCHECK: there is no user named " << name << "\n";
    return false;
  }
  if (entry->pw_uid == ::getuid() && ::geteuid() == ::getuid()) return true;
  if (::geteuid() != 0) {
    std::cerr << "VPHCHECK: only root can check for another user than itself (" << name
              << ")\n";
    return false;
  }
  if (::initgroups(entry->pw_name, entry->pw_gid) != 0 || ::setgid(entry->pw_gid) != 0 ||
      ::setuid(entry->pw_uid) != 0) {
    std::cerr << "VPHCHECK: cannot become " << name << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user;
  std::string dir;
  std::string clear;
  bool clearing = false;
  bool drawings = false;
  std::size_t count = kDrawingsShown;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      user = argv[++i];
    } else if (arg == "--clear" && i + 1 < argc && !clearing && argv[i + 1][0] != '\0') {
      // An empty WHAT ("--clear $N" with N unset) is a wrong command line,
      // not a check of the whole installation.
      clear = argv[++i];
      clearing = true;
    } else if (arg == "--drawings" && !drawings && !clearing) {
      drawings = true;
      const std::string next = i + 1 < argc ? argv[i + 1] : "";
      if (!next.empty() && next.size() <= 6 && std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        count = std::stoul(next);
        ++i;
        if (count == 0) return Usage();
      }
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return kSound;
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      return Usage();
    }
  }
  if (!user.empty() && !BecomeUser(user)) return kCannotCheck;
  if (clearing && drawings) return Usage();
  if (user.empty() && ::geteuid() == 0 && !drawings) {
    std::cerr << "VPHCHECK: as root every directory is writable; --user NAME tests them for the "
                 "BBS's user\n";
  }
  if (dir.empty()) dir = DoorProgramDir();
  if (dir.empty()) dir = "./";
  if (dir.back() != '/') dir += '/';
  if (drawings) return ShowDrawings(dir, count);
  if (clearing) {
    std::string said;
    const int status = ClearOutstanding(dir, clear, said);
    (status == 0 ? std::cout : std::cerr) << said << "\n";
    return status == 0 ? kSound : status == 2 ? kCannotCheck : kProblems;
  }
  std::vector<std::string> notes;
  std::vector<std::string> problems = CheckInstallation(dir, SystemNetfsProbe(), notes);
  for (const std::string& doubt : DoubtLines(dir)) problems.push_back(doubt);
  for (const std::string& note : notes) std::cerr << "VPHCHECK: " << note << "\n";
  for (const std::string& problem : problems) std::cout << problem << "\n";
  return problems.empty() ? kSound : kProblems;
}
