/*
 * Cuts a string at an end mark and counts matches, both by repeated find.
 */
#include "lines.h"

std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < bytes.size()) {
    const std::string::size_type stop = bytes.find(end, at);
    if (stop == std::string::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, stop - at));
    // Bytes ending in the mark give no empty last line.
    at = stop + end.size();
  }
  return lines;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Steps on by one, so "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
