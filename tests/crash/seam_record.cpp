#include "seam_record.h"

#include <cstdio>
#include <sstream>

#include "books/sale.h"
#include "child_run.h"
#include "error.h"
#include "fake_clock.h"
#include "fault.h"
#include "records.h"
#include "run.h"
#include "temp_dir.h"

namespace {

const char* const kKinds[] = {"open", "write", "truncate", "delete", "rename", "link", "sync"};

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
  std::vector<SeamChange> changes;
  std::istringstream lines(PathExists(record) ? ReadFileBytes(record) : "");
  SeamChange change;
  while (lines >> change.kind && std::getline(lines >> std::ws, change.path)) changes.push_back(change);
  return changes;
}

int SeamDrawing(const std::string& root) {
  FakeClock clock;
  FakePauseKeys keys(clock);
  return DrawingRun(root + "prog/", [] { return DrawnNumbers{1, 2, 3, 4, 5, 6}; });
}

int SeamSale(const std::string& root, int player) {
  try {
    SellTicket(ReadConfig(root + "prog/" + kConfigFile), player, {" 1", " 2", " 3", " 4", " 5", " 6"});
    return 0;
  } catch (const RunError&) {
    return 1;
  }
}
