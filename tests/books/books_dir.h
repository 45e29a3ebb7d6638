// An installation's two shared directories for the books' tests: host/ and
// data/ in a temporary directory that is the current one, a price of 100 and
// a jackpot of 2000.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lines.h"
#include "records.h"
#include "temp_dir.h"

class BooksDir {
 public:
  BooksDir() : cwd_(dir_.path()) {
    std::filesystem::create_directory(dir_ / "host");
    std::filesystem::create_directory(dir_ / "data");
    config.host_dir = dir_ / "host/";
    config.data_dir = dir_ / "data/";
    config.ticket_price = "100";
    WriteFileBytes(Data(kJackpotFile), " 2000\r\n");
  }
  std::string Data(const std::string& name) const { return config.data_dir + name; }
  std::string Host(const std::string& name) const { return config.host_dir + name; }
  std::string Log() const { return PathExists(dir_ / "error.log") ? ReadFileBytes(dir_ / "error.log") : ""; }
  // The entry names of host/ or data/, sorted.
  std::vector<std::string> Names(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / sub)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Config config;

 private:
  TempDir dir_;
  ScopedCurrentDir cwd_;
};
