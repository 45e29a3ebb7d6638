/*
 * Runs a step in a child process and lists the file changes it asks for. A hook in the child
 * writes one line per change to a text file in a temporary directory, which the parent parses once
 * the child has ended. One recorder hooks the whole process, the other an Env handed to the step.
 */
#include "seam_record.h"

#include <cstdio>
#include <sstream>

#include "books/sale.h"
#include "child_run.h"
#include "error.h"
#include "fake_clock.h"
#include "fault.h"
#include "fault_env.h"
#include "records.h"
#include "run.h"
#include "temp_dir.h"

namespace {

// Indexed by the value of FileChange, so the order must match that enum.
const char* const kKinds[] = {"open", "write", "truncate", "delete", "rename", "link", "sync"};

std::vector<SeamChange> ReadChanges(const std::string& record) {
  std::vector<SeamChange> changes;
  // A child that never made its record yields an empty list.
  std::istringstream lines(PathExists(record) ? ReadFileBytes(record) : "");
  SeamChange change;
  while (lines >> change.kind && std::getline(lines >> std::ws, change.path)) changes.push_back(change);
  return changes;
}

}  // namespace

std::vector<SeamChange> UnderRecordingSeam(const std::string& root, const std::function<int()>& step,
                                           int& status) {
  TempDir record_dir;
  const std::string record = record_dir / "seam.txt";
  status = RunInChild(root, [&] {
    std::FILE* out = std::fopen(record.c_str(), "w");
    if (out == nullptr) return 125;
    SetFaultHook([out](FileChange change, const std::string& path) {
      std::fprintf(out, "%s %s\n", kKinds[static_cast<int>(change)], path.c_str());
      // Flushed line by line, since this record is never closed here and the child may end
      // abruptly.
      std::fflush(out);
      return 0;
    });
    return step();
  });
  return ReadChanges(record);
}

std::vector<SeamChange> UnderRecordingEnv(const std::string& root, const std::function<int(Env&)>& step,
                                          int& status) {
  TempDir record_dir;
  const std::string record = record_dir / "env.txt";
  status = RunInChild(root, [&] {
    std::FILE* out = std::fopen(record.c_str(), "w");
    if (out == nullptr) return 125;
    FaultEnv env;
    env.SetHook([out](FileChange change, const std::string& path) {
      std::fprintf(out, "%s %s\n", kKinds[static_cast<int>(change)], path.c_str());
      std::fflush(out);
      return 0;
    });
    const int result = step(env);
    // The hidden names of new files, known once they were made.
    for (const EnvChange& change : env.changes()) {
      // Changes the hook was asked about are already written; these follow them, so they come last
      // whatever their place in time.
      if (!change.asked) std::fprintf(out, "%s %s\n", kKinds[static_cast<int>(change.change)], change.path.c_str());
    }
    // Writes out the lines just added, which were not flushed singly.
    std::fclose(out);
    return result;
  });
  return ReadChanges(record);
}

int SeamDrawing(const std::string& root, Env* env) {
  FakeClock clock;
  FakePauseKeys keys(clock);
  return DrawingRun(root + "prog/", [] { return DrawnNumbers{1, 2, 3, 4, 5, 6}; }, env);
}

int SeamSale(const std::string& root, int player, Env* env) {
  try {
    Config config = ReadConfig(root + "prog/" + kConfigFile);
    config.env = env;
    SellTicket(config, player, {" 1", " 2", " 3", " 4", " 5", " 6"});
    return 0;
  } catch (const RunError&) {
    return 1;
  }
}
