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

const char* const kKinds[] = {"open", "write", "truncate", "delete", "rename", "link", "sync"};

std::vector<SeamChange> ReadChanges(const std::string& record) {
  std::vector<SeamChange> changes;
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
    env.OnEachChange([out](const EnvChange& change) {
      std::fprintf(out, "%s %s\n", change.kind.c_str(), change.path.c_str());
      std::fflush(out);
    });
    const int result = step(env);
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
