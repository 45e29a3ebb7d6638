/*
 * Turns parsed drawing records into an aligned text table and prints it for one installation.
 * ShowDrawings finds the record through the configuration, reads its bytes and hands the parsed
 * records to DrawingTable, which touches no files. The table is built in two passes, because
 * column widths are known only once each row's text exists.
 */
#include "drawing_table.h"

#include <algorithm>
#include <iostream>

#include "error.h"
#include "file_io.h"
#include "records.h"
#include "text.h"

namespace {

std::string Or(const std::string& value, const std::string& otherwise) {
  return value.empty() ? otherwise : value;
}

// An amount that GroupedAmount turns into the empty text is shown as "?", so the cell is not left
// blank.
std::string Grouped(const std::string& digits) { return Or(GroupedAmount(digits), "?"); }

const char* const kClassNames[] = {"3 of 6", "4 of 6", "5 of 6", "6 of 6, grand prize"};

}  // namespace

std::string DrawingTable(const std::vector<DrawingRecord>& records, std::size_t count) {
  if (records.empty()) return "No drawing is on record yet.\n";
  using Row = std::vector<std::string>;
  std::vector<Row> rows = {{"Drawn", "Numbers", "Jackpot", "Tickets", "NPCs", "Won", "Next jackpot"}};
  // Entry i belongs to rows[i + 1], since rows starts with the headings; each drawing must
  // therefore push to both lists.
  std::vector<std::vector<std::string>> below;  // the winner lines under each row
  const std::size_t shown = std::min(count, records.size());
  for (std::size_t i = 0; i < shown; ++i) {
    // Counts back from the newest: with 12 records and a count of 10, i runs from 0 to 9 and picks
    // indexes 11 down to 2.
    const DrawingRecord& r = records[records.size() - 1 - i];
    rows.push_back({Or(r.when, "not recorded"), Or(r.numbers, "?"),
                    Grouped(r.jackpot_before), TrimmedNumberText(r.tickets),
                    r.npcs >= 0 ? TrimmedNumberText(r.npcs) : "?",
                    TrimmedNumberText(static_cast<std::int64_t>(r.winners.size())),
                    Grouped(r.jackpot_after) + " " + r.settlement});
    std::vector<std::string> lines;
    for (const RecordedWinner& w : r.winners) {
      // Keeps the index within the four names whatever the record held: class 5 gives index 2, and
      // a 9 is taken as 6.
      const int c = std::clamp(w.prize_class, 3, 6);
      lines.push_back("    player " + TrimmedNumberText(w.player) + (w.name.empty() ? "" : " " + w.name) +
                      ": " + kClassNames[c - 3] + ", " + Grouped(w.prize) + " gold");
    }
    if (r.ended != "complete") lines.push_back("    ended: " + Or(r.ended, "not recorded"));
    below.push_back(lines);
  }
  // Text columns to the left, numbers to the right.
  const bool right[] = {false, false, true, true, true, true, false};
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  std::string table;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (std::size_t c = 0; c < rows[i].size(); ++c) {
      const std::string pad(width[c] - rows[i][c].size(), ' ');
      line += (c == 0 ? "" : "  ") + (right[c] ? pad + rows[i][c] : rows[i][c] + pad);
    }
    // The record is plain text anyone who can write the data directory
    // could change: no byte of it drives the sysop's terminal.
    table += PrintableLine(TrimRight(line)) + "\n";
    if (i > 0) {
      for (const std::string& winner : below[i - 1]) table += PrintableLine(winner) + "\n";
    }
  }
  if (shown < records.size()) {
    table += "(the last " + TrimmedNumberText(static_cast<std::int64_t>(shown)) + " of " +
             TrimmedNumberText(static_cast<std::int64_t>(records.size())) + " drawings on record)\n";
  }
  return table;
}

int ShowDrawings(const std::string& install_dir, std::size_t count) {
  std::string path;
  std::string bytes;
  try {
    const Config config = ReadConfig(ResolveName(install_dir + kConfigFile));
    path = ResolveName(DataFile(config, kDrawingRecordFile));
    // A record file that is not there is no error: bytes stays empty and the status is 0.
    if (NameTaken(path)) {
      FileHandle file = OpenFile(path, OpenMode::kReadShared);
      bytes = ReadAll(file);
    }
  } catch (const RunError& error) {
    // path is still empty if the configuration could not be read, so the message then names
    // VPH.CFG instead of the record.
    std::cerr << "VPHCHECK: " << (path.empty() ? install_dir + kConfigFile : path) << ": "
              << ErrorMessage(error.code) << " (VPHCHECK " << install_dir << " says what is wrong)\n";
    return 2;
  }
  std::cout << DrawingTable(ParseDrawingRecords(bytes), count);
  return 0;
}
