// The tests' text helpers.  SplitLines: the lines of bytes as they end at
// `end` (CR LF by default); an unended last line counts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end = "\r\n");
// How many times part stands in text (overlapping ones counted).
std::size_t Count(const std::string& text, const std::string& part);
