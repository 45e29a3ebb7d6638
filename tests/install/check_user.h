// The user VPHCHECK is told to check for: this one, or "nobody" when the
// tests run as root.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline std::string CheckUser() {
  if (::geteuid() == 0) return "nobody";
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// A directory of a test installation that the check user may write and
// nobody else: made, given to that user (as root), mode 0755.
inline void MakeCheckUsersDirectory(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
  ::chmod(path.c_str(), 0755);
  if (::geteuid() != 0) return;
  if (const struct passwd* entry = ::getpwnam("nobody")) {
    if (::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0) ::chmod(path.c_str(), 0777);
  }
}
