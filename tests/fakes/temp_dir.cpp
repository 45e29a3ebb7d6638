/*
 * Makes scratch directories for tests and removes them on destruction, switches the current
 * directory for a scope, and reads and writes whole files in binary. Failed set-up throws; a
 * failed clean-up is ignored, but a failed return to the old directory aborts.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vph-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

namespace {

// Gives the owner back every right on `dir` and the folders in it, which a
// test may have taken away (a directory made read-only, or closed).
void GiveRightsBack(const std::filesystem::path& dir) {
  if (chmod(dir.c_str(), 0700) != 0) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code kind;
    // Links are skipped because chmod follows them and could change a directory outside the tree.
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) GiveRightsBack(entry.path());
  }
}

}  // namespace

TempDir::~TempDir() {
  std::error_code failed;
  std::filesystem::remove_all(path_, failed);
  if (!failed) return;
  // A folder without write permission keeps its entries from being deleted, so rights come back
  // before the second try.
  GiveRightsBack(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
  old_ = cwd;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  // A destructor must not throw, and going on would resolve later relative paths in the wrong
  // directory.
  if (chdir(old_.c_str()) != 0) std::abort();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}
