// The tests' one line splitter: the lines of bytes as they end at `end`
// (CR LF by default); an unended last line counts, an empty end adds none.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end = "\r\n");
