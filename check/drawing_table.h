// VPHCHECK --drawings: the last drawings of DRAWINGS.LOG as a table, the
// latest first, one row per drawing and below it a line per winner, and how
// it ended when that was not simply "complete": "what were last night's
// numbers, and who won" is one command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "books/drawing_record.h"

constexpr std::size_t kDrawingsShown = 10;  // without a number

// The table of the last `count` of `records` (oldest first, as the file
// holds them); a line saying so when there are none.
std::string DrawingTable(const std::vector<DrawingRecord>& records, std::size_t count);

// The table for the installation in `install_dir` (its VPH.CFG names the
// data directory) on standard output; the exit status: 0, or 2 with the
// reason on standard error when the record cannot be read.
int ShowDrawings(const std::string& install_dir, std::size_t count);
