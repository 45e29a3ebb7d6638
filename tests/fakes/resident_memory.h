// The resident memory of a process, for the tests that show a flood costs
// the door none: VmRSS of /proc/PID/status, in kB, -1 when not found.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

inline long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
