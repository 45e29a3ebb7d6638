// The benchmarks' installation: the built VPH copied into `root`, VPH.CFG
// naming root's host/ and data/ directories, a jackpot of 2,000, and drop
// files of a FOSSIL caller with 30 minutes left.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// As many open files as the system lets this process have: a benchmark holds
// a descriptor or two for every node or connection.
inline void RaiseFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

inline void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& line : lines) out << line << "\r\n";
}

inline std::string MakeBenchInstall(const std::string& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/host");
  fs::create_directories(root + "/data");
  fs::copy_file(VPH_PROGRAM, root + "/VPH", fs::copy_options::overwrite_existing);
  WriteLines(root + "/VPH.CFG", {root + "/host/", root + "/data/", "r", "100", "01", "05", "15", "5",
                                 "1000", "-1", "*"});
  WriteLines(root + "/data/GP.DAT", {" 2000"});
  return root;
}

// Node `node`'s drop file: player number `player`, called `name`.
inline void WriteBenchDrop(const std::string& root, int node, int player, const std::string& name) {
  WriteLines(root + "/host/INFO." + std::to_string(node),
             {std::to_string(player), "3", "0", "0", "30", name, "b", "m", "1", "0", "38400", "FOSSIL",
              "0", "0"});
}
