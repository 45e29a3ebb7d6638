#include "copy.h"

#include <algorithm>

#include "error.h"
#include "file_io.h"
#include "locked_file.h"
#include "text.h"

namespace {

constexpr std::size_t kCopyUnit = 32768;   // the first block is the remainder of this
constexpr std::size_t kCopyBlock = 16384;  // then two such blocks per unit

// The copy proper; any failure throws and the caller turns it into false.
void CopyLocked(const std::string& source_path, const std::string& target_path) {
  FileHandle source = OpenLocked(source_path, OpenMode::kBytesReadOnly, false);
  FileHandle target = OpenLocked(target_path, OpenMode::kBytes, true);

  // The target is overwritten from the start and cut to the source's length
  // once every block is in; a failure part-way (a full disk) puts its old
  // bytes back, so it is never left shorter than it was or a mix of both.
  const off_t length = FileLength(source);
  off_t at = 0;
  auto move_block = [&](std::size_t size) {
    WriteAt(target, at, ReadAt(source, at, size));
    at += static_cast<off_t>(size);
  };
  RewriteInPlace(target, 0, [&] {
    move_block(static_cast<std::size_t>(length) % kCopyUnit);
    for (off_t units = length / static_cast<off_t>(kCopyUnit); units > 0; --units) {
      move_block(kCopyBlock);
      move_block(kCopyBlock);
    }
  }, length, std::max(static_cast<std::size_t>(length), static_cast<std::size_t>(FileLength(target))));
  UnlockRange(source, 0, 0);
  UnlockRange(target, 0, 0);
  target.Close();
  source.Close();
}

}  // namespace

bool FCOPY(const std::string& source_dir, const std::string& target_dir,
           const std::string& source_name, const std::string& target_name) {
  const std::string source_path = DirPath(source_dir) + source_name;
  const std::string target_path = DirPath(target_dir) + target_name;
  if (FEXIST(source_path) == 0) return false;
  try {
    CopyLocked(source_path, target_path);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

void FAPPEND(const std::string& dir, const std::string& name, const std::vector<std::string>& lines) {
  const std::string path = dir + name;
  const std::string bytes = TextLines(lines);
  FileHandle file = OpenLocked(path, OpenMode::kBytesShared, true);
  const off_t length = FileLength(file);
  try {
    WriteAt(file, length, bytes);
  } catch (const RunError&) {
    // Take back a partly written message rather than leave half of it.
    try {
      TruncateTo(file, length);
    } catch (const RunError&) {
    }
    throw;
  }
  UnlockRange(file, 0, 0);
  file.Close();
}
