#include "drop_file.h"

#include <algorithm>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "text.h"

std::string DropFileNode(const std::string& tail) {
  const std::string node = UpperCase(Trim(tail));
  bool sound = !node.empty() && node.size() <= 3;
  for (char c : node) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) sound = false;
  }
  if (!sound) Fail(kBadFileName, "node " + Quote(tail));
  return node;
}

namespace {

// The lines of a DOS text file, cut at the first Ctrl-Z.
std::vector<std::string> TextFileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // some byte of a line not yet ended was seen
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1a') break;
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    open = true;
    if (c == '\n' || c == '\0') continue;
    line += c;
  }
  // A last line without its CR counts unless only blanks are left, which
  // reads as past the end like any field.
  if (open && !Trim(line).empty()) lines.push_back(line);
  return lines;
}

}  // namespace

DropLines ReadDropFile(const std::string& path) {
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  std::vector<std::string> lines = TextFileLines(ReadAll(file, kDropFileBytes));
  file.Close();
  if (lines.size() < static_cast<std::size_t>(kDropFileLines)) Fail(kInputPastEnd, path);
  DropLines drop;
  for (int i = 0; i < kDropFileLines; ++i) drop[i] = TrimLeft(lines[i]);
  return drop;
}

void WriteDropFile(const std::string& path, const DropLines& lines) {
  const std::string bytes = TextLines(std::vector<std::string>(lines.begin(), lines.end()));
  FileHandle file = OpenFile(path, OpenMode::kBytesShared);
  LockRange(file, 0, 0, true);
  // A file that holds these lines already (a visit that changed neither the
  // minutes nor the name) is left as it is: one read, with a byte more to
  // tell a longer file.  A longer file that does not fit gets its old lines
  // back over the new.
  if (ReadAt(file, 0, bytes.size() + 1) != bytes) {
    RewriteInPlace(file, 0, [&] { WriteAt(file, 0, bytes); }, static_cast<off_t>(bytes.size()),
                   std::max(kDropFileBytes, bytes.size()));
  }
  UnlockRange(file, 0, 0);
  file.Close();
}
