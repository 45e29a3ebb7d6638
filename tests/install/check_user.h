// The user VPHCHECK is told to check for: this one, or "nobody" when the
// tests run as root.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <string>

inline std::string CheckUser() {
  if (::geteuid() == 0) return "nobody";
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}
