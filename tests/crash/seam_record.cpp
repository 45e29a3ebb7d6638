#include "seam_record.h"

#include <cstdio>
#include <sstream>

#include "child_run.h"
#include "fake_clock.h"
#include "fault.h"
#include "run.h"
#include "temp_dir.h"

namespace {

const char* const kKinds[] = {"open", "write", "truncate", "delete", "rename", "link", "sync"};

}  // namespace

std::vector<SeamChange> DrawUnderRecordingSeam(const std::string& root, int& status) {
  TempDir record_dir;
  const std::string record = record_dir / "seam.txt";
  status = RunInChild(root, [&] {
    std::FILE* out = std::fopen(record.c_str(), "w");
    if (out == nullptr) return 125;
    FakeClock clock;
    FakePauseKeys keys(clock);
    SetFaultHook([out](FileChange change, const std::string& path) {
      std::fprintf(out, "%s %s\n", kKinds[static_cast<int>(change)], path.c_str());
      std::fflush(out);
      return 0;
    });
    return DrawingRun(root + "prog/", [] { return DrawnNumbers{1, 2, 3, 4, 5, 6}; });
  });
  std::vector<SeamChange> changes;
  std::istringstream lines(PathExists(record) ? ReadFileBytes(record) : "");
  SeamChange change;
  while (lines >> change.kind && std::getline(lines >> std::ws, change.path)) changes.push_back(change);
  return changes;
}
