// A seam for tests of faults and kills: every change the add-on makes to a
// file (a write, a cut, a delete, a rename, a link, a sync), and every open,
// first asks the hook, which may make it fail with an errno value or stop the
// process there.  Without a hook (the programs) nothing is asked.
#pragma once

#include <functional>
#include <string>

enum class FileChange { kOpen, kWrite, kTruncate, kDelete, kRename, kLink, kSync };

// Returns 0 to let the change happen, or the errno value it fails with.
using FaultHook = std::function<int(FileChange change, const std::string& path)>;

void SetFaultHook(FaultHook hook);  // an empty hook removes it

// Called by the file operations: 0, or the errno value to fail with.
int FaultBefore(FileChange change, const std::string& path);
