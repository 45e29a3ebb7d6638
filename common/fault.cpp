/*
 * Keeps one process-wide hook; while it is empty, FaultBefore answers 0.
 */
#include "fault.h"

#include <utility>

namespace {
FaultHook g_hook;
}  // namespace

void SetFaultHook(FaultHook hook) { g_hook = std::move(hook); }

int FaultBefore(FileChange change, const std::string& path) {
  return g_hook ? g_hook(change, path) : 0;
}
