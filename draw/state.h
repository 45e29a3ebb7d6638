// The drawing utility's one global record: the configuration as read at
// start, the screen row of the progress line and the grand-prize flag.  The
// six drawn numbers are deliberately not part of it: main holds them and hands
// them to the scan, and no file, switch or variable can set them.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <string>

#include "records.h"

// Drawn numbers of positions 1 to 6, each 0 to 9; repeats are allowed.
using DrawnNumbers = std::array<std::int16_t, kTicketNumbers>;

// Blanking widths of the progress messages: a message blanks this many
// columns before it is written, so it leaves nothing of a shorter-or-equal
// earlier one behind.
constexpr int kScanWidth = 25;    // "Scanning Ticket:" + player number
constexpr int kStatusWidth = 28;  // every other message
constexpr int kResetWidth = 38;   // the two jackpot-reset messages

struct DrawRun {
  Config config;             // VPH.CFG, read once; directories end in "/"
  int progress_row = 0;      // row of the progress line (1 = top of the screen)
  bool grand_prize = false;  // set by the scan when a ticket matched all six
  bool settled = false;      // GP.DAT has been reset or rolled over by this run
  bool needs_sysop = false;  // something is recorded in error.log for the sysop
  bool left_over = false;    // a scored ticket could not be deleted
  bool news_owed = false;    // a news append failed: it stays planned for the next run
  bool finishing = false;    // the run is finishing the drawing cut short before it
};

// The signal (SIGINT, SIGTERM) that asked the drawing to stop, 0 while none
// did.  The scan stops before the next ticket, never inside a payment.
extern volatile std::sig_atomic_t g_stop_signal;

extern DrawRun g_draw;

// Back to the state before a run: DrawingRun starts from here, and so does
// every test case.
void ResetDrawRun();

// Rewrites the progress line: `width` blanks, then `text`.
void Progress(int width, const std::string& text);

// The host directory of the configuration (DataFile, records.h: the data
// directory's files).
std::string HostDir();
