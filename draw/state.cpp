// The drawing utility's global record and its progress line.
#include "state.h"

#include "console.h"

DrawRun g_draw;
volatile std::sig_atomic_t g_stop_signal = 0;

void ResetDrawRun() {
  g_draw = DrawRun{};
  g_stop_signal = 0;
}

void Progress(int width, const std::string& text) {
  ConsoleStatus(g_draw.progress_row, width, text);
}

std::string HostDir() { return g_draw.config.host_dir; }
