// A drawing run in this process (in a child, as DrawingRun with the digits
// 1 to 6 handed in) with the fault seam recording every change it is asked
// about: what the crash test holds the real VPHDRAW's changes to.
#pragma once

#include <string>
#include <vector>

struct SeamChange {
  std::string kind;  // "open", "write", "truncate", "delete", "rename", "link" or "sync"
  std::string path;  // as the seam was asked
};

// The changes of the drawing of the installation at `root` (prog/, host/,
// data/), in order; its exit status in `status`.
std::vector<SeamChange> DrawUnderRecordingSeam(const std::string& root, int& status);
