/*
 * Turns the record of a drawing into a block of labelled text lines and reads such blocks back
 * into records. Writer and parser share one form: a label, a colon and a blank, then the value,
 * with a "Drawing" line opening each record. A label or wording changed in one must be changed in
 * the other, or the parser passes over the line without an error. The other helpers clean names,
 * group amounts and compose the time stamp.
 */
#include "books/drawing_record.h"

#include <regex>

#include "clock.h"
#include "records.h"
#include "text.h"

const char kDrawingRecordFile[] = "DRAWINGS.LOG";

namespace {

const char kNotRecorded[] = "not recorded";

// Known turns the phrase back into an empty value, so a missing value survives being written and
// read.
std::string OrNotRecorded(const std::string& value) { return value.empty() ? kNotRecorded : value; }
std::string Known(const std::string& value) { return value == kNotRecorded ? "" : value; }

}  // namespace

bool IsNpcName(int player, const std::string& name) {
  // The range is tested before the table is indexed: a negative player cast to size_t would be a
  // huge index.
  return player >= 0 && player < kNpcCount && Trim(name) == Trim(kNpcNameTable[static_cast<std::size_t>(player)]);
}

std::string DrawingRecordText(const DrawingRecord& r) {
  std::string text = "Drawing: " + OrNotRecorded(r.when) + "\n";
  text += "Numbers: " + OrNotRecorded(r.numbers) + "\n";
  text += "Jackpot before: " + OrNotRecorded(r.jackpot_before) + "\n";
  text += "Tickets scored: " + TrimmedNumberText(r.tickets);
  // A negative count in either field leaves the parentheses out, which kTickets accepts as a total
  // alone.
  if (r.players >= 0 && r.npcs >= 0) {
    text += " (players " + TrimmedNumberText(r.players) + ", NPCs " + TrimmedNumberText(r.npcs) + ")";
  }
  text += "\n";
  for (const RecordedWinner& w : r.winners) {
    text += "Winner: player " + TrimmedNumberText(w.player) + " class " + TrimmedNumberText(w.prize_class) +
            " prize " + w.prize + (w.name.empty() ? "" : " " + PrintableLine(w.name)) + "\n";
  }
  text += "Jackpot after: " + r.jackpot_after + " " + r.settlement + (r.why.empty() ? "" : " (" + r.why + ")") + "\n";
  text += "Ended: " + r.ended + "\n\n";
  return text;
}

std::vector<DrawingRecord> ParseDrawingRecords(const std::string& bytes) {
  // At most nine digits are taken for a count, so std::stoi cannot overflow an int: 999999999 is
  // below 2147483647.
  static const std::regex kTickets(R"(([0-9]{1,9})( \(players ([0-9]{1,9}), NPCs ([0-9]{1,9})\))?)");
  static const std::regex kWinner(R"(player ([0-9]{1,9}) class ([3-6]) prize ([0-9]+)(?: (.*))?)");
  static const std::regex kAfter(R"((-?[0-9]+) (reset|rolled over|not settled)(?: \((.*)\))?)");
  std::vector<DrawingRecord> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first ": " splits the line, so a value may hold colons of its own, as a time of day
    // does.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (key == "Drawing") {
      records.emplace_back();
      records.back().when = Known(value);
      continue;
    }
    if (records.empty()) continue;
    DrawingRecord& r = records.back();
    std::smatch m;
    if (key == "Numbers") {
      r.numbers = Known(value);
    } else if (key == "Jackpot before") {
      r.jackpot_before = Known(value);
    } else if (key == "Tickets scored" && std::regex_match(value, m, kTickets)) {
      r.tickets = std::stoi(m[1]);
      if (m[2].matched) {
        r.players = std::stoi(m[3]);
        r.npcs = std::stoi(m[4]);
      }
    } else if (key == "Winner" && std::regex_match(value, m, kWinner)) {
      r.winners.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], m[4].matched ? m[4].str() : ""});
    } else if (key == "Jackpot after" && std::regex_match(value, m, kAfter)) {
      r.jackpot_after = m[1];
      r.settlement = m[2];
      r.why = m[3].matched ? m[3].str() : "";
    } else if (key == "Ended") {
      r.ended = value;
    }
  }
  return records;
}

std::string PrintableLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    // The cast keeps bytes above 127: as a signed char they would be negative and count as control
    // characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return line;
}

std::string GroupedAmount(const std::string& digits) {
  // The length is tested before the value is. "2147483648" has ten digits but passes the int32
  // ceiling, so it comes back ungrouped rather than being cast.
  if (!AllDigits(digits) || digits.empty() || digits.size() > 10 || TextValue(digits) > 2147483647.0) {
    return digits;
  }
  const std::string grouped = Trim(LongGrouped(static_cast<std::int32_t>(TextValue(digits))));
  return grouped.empty() ? "0" : grouped;
}

std::string RecordTimeNow() {
  const std::string date = DateText();  // MM-DD-YYYY
  // Year first, so that 03-09-2024 becomes 2024-03-09 and the stamps sort as text.
  return date.substr(6, 4) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2) + " " + TimeText();
}
