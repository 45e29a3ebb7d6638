// A money step run in this process (in a child) with the fault seam, or the
// books' recording Env, recording every change it is asked about: what the
// crash test holds the real programs' changes to.
#pragma once

#include <functional>
#include <string>
#include <vector>

class Env;

struct SeamChange {
  std::string kind;  // "open", "write", "truncate", "delete", "rename", "link" or "sync"
  std::string path;  // as the seam was asked
};

// The changes `step` makes, in order, run in a child in `root`; its exit
// status in `status`.
std::vector<SeamChange> UnderRecordingSeam(const std::string& root, const std::function<int()>& step,
                                           int& status);
// The drawing of the installation at `root` (prog/, host/, data/) with the
// digits 1 to 6 handed in, and the sale of a ticket of Varek's six entries to
// player `player`.
int SeamDrawing(const std::string& root, Env* env = nullptr);
int SeamSale(const std::string& root, int player, Env* env = nullptr);

// The same with the step handed a recording Env (fault_env.h) that notes
// every change the books make through it.
std::vector<SeamChange> UnderRecordingEnv(const std::string& root, const std::function<int(Env&)>& step,
                                          int& status);
