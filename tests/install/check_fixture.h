// A small installation for VPHCHECK (the three programs, host/ and data/
// the check user may write, VPH.CFG's eleven lines, GP.DAT) and the program
// run on it.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_user.h"
#include "lines.h"
#include "temp_dir.h"

namespace check_fixture {

// Builds a sound installation in a temporary directory and runs the VPHCHECK binary on it. The
// constructor lays down directories, stub programs and jackpot; a test then alters files or the
// config values, and Finish writes VPH.CFG from what they hold by then, before CheckFor runs the
// program. Members are initialised in the order declared, so temp, dir, data and host must stay
// ahead of config, which is built from them.
struct Installation {
  TempDir temp;
  std::string dir = temp.path();
  std::string data = dir + "data/";
  std::string host = dir + "host/";
  std::vector<std::string> config{host, data, "reserved", "100", "01", "05", "15", "5",
                                  "1000", "5000000", "*"};
  std::string config_name = "VPH.CFG";
  bool write_config = true;
  std::string line_end = "\r\n";  // of VPH.CFG

  Installation() {
    ::chmod(dir.c_str(), 0755);
    MakeCheckUsersDirectory(data);
    MakeCheckUsersDirectory(host);
    for (const char* program : {"VPH", "VPHDRAW", "VPHNPC"}) {
      WriteFileBytes(dir + program, "#!/bin/sh\n");
      ::chmod((dir + program).c_str(), 0755);
    }
    WriteJackpot(" 1000\r\n");
  }
  void WriteJackpot(const std::string& bytes, const std::string& name = "GP.DAT") {
    WriteFileBytes(data + name, bytes);
    ::chmod((data + name).c_str(), 0666);
  }
  // Does nothing once write_config is false, which serves both a missing VPH.CFG and one a test
  // has written itself.
  void Finish() {
    if (!write_config) return;
    std::string bytes;
    for (const std::string& line : config) bytes += line + line_end;
    WriteFileBytes(dir + config_name, bytes);
  }
};

struct CheckRun {
  int status;
  std::vector<std::string> lines;
};

inline CheckRun RunCheck(const std::string& args) {
  std::string command = std::string(VPHCHECK_PATH) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int wait = ::pclose(pipe);
  // -1 marks a command that did not exit normally, and equals no exit status a test expects.
  CheckRun run{WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, {}};
  run.lines = SplitLines(out, "\n");
  return run;
}

inline CheckRun CheckFor(const Installation& inst) { return RunCheck("--user " + CheckUser() + " " + inst.dir); }

}  // namespace check_fixture
