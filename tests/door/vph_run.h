// Whole-program fixtures for VPH: an installation in a temporary directory
// (the program and VPH.CFG in prog/, host/ and data/ beside them, error.log
// in the root, where the door runs), drop files as the host game writes them,
// and a visit driven through the FOSSIL link on a pair of pipes: a script of
// "wait for this text on the link, then type that" steps.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drop_file.h"
#include "temp_dir.h"

// A drop file for player `player` in FOSSIL mode with 30 minutes left.
DropLines SampleDrop(const std::string& player, const std::string& name = "Bob the Bold",
                     bool ansi = true);

class VphInstall {
 public:
  explicit VphInstall(const std::string& price = "100", const std::string& jackpot = " 2000");
  const std::string& root() const { return dir_.path(); }
  std::string Prog(const std::string& name) const { return dir_ / ("prog/" + name); }
  std::string Host(const std::string& name) const { return dir_ / ("host/" + name); }
  std::string Data(const std::string& name) const { return dir_ / ("data/" + name); }
  std::string Root(const std::string& name) const { return dir_ / name; }
  void WriteDrop(const std::string& node, const DropLines& lines) const;
  // Copies another built program into prog/.
  void AddProgram(const std::string& name, const std::string& built) const;
  // Every file of the installation but the program, as "dir/name".
  std::vector<std::string> Files() const;

 private:
  TempDir dir_;
};

struct ScriptStep {
  std::string wait_for;  // text the link must have shown first ("" = none)
  std::string keys;      // then typed; "\x04" alone hangs up (ends the input)
  std::function<void()> before = nullptr;  // run just before the keys (a race staged)
};

struct Visit {
  std::string output;  // every byte sent on the link
  std::string error;   // standard error
  int status = -1;     // exit status; 128 + signal when killed
  bool timed_out = false;
};

// Runs prog/VPH with the arguments from the installation's root and plays the
// script; the input stays open (the carrier up) until the program ends.
Visit RunVph(const VphInstall& install, const std::vector<std::string>& args,
             const std::vector<ScriptStep>& script, int timeout_ms = 15000);

// Runs any program the same way (the stand-in tests).
Visit RunProgram(const std::string& cwd, const std::vector<std::string>& argv,
                 const std::vector<ScriptStep>& script, int timeout_ms = 15000);

// The process running the program at `path` (its executable, as
// /proc/PID/exe names it), 0 when none does.
pid_t ProcessRunning(const std::string& path);
// Whether process `pid` is asleep waiting: in a pause of its own (nanosleep
// or clock_nanosleep) or in a lock's queue (fcntl), as a lock wait sleeps.
bool AsleepWaiting(pid_t pid);

// The opens of one file by any process, counted from the watch's start
// (inotify): a program waiting for a lock on it opens it at each try.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // Whether `n` opens have been seen, waiting for them 10 s at most.
  bool Seen(int n);

 private:
  int fd_ = -1;
  int seen_ = 0;
};

std::string TextLinesOf(const std::vector<std::string>& lines);  // each + CR LF

// Makes every row's fixture with `make` (a std::unique_ptr) here, one row
// after the other, before any thread starts: a program copied into one
// fixture while another thread forks would be held open for writing by the
// child, and its exec would fail with "text file busy".  Then runs
// `check(row, fixture)` on every row at once, one thread each (visits cost
// their real pauses).  gtest's expectations and traces work per thread; an
// exception that leaves `check` fails the test instead of ending the process.
template <class Rows, class Make, class Check>
void ForEachConcurrently(const Rows& rows, Make make, Check check) {
  std::vector<decltype(make(*std::begin(rows)))> fixtures;
  for (const auto& row : rows) fixtures.push_back(make(row));
  std::vector<std::thread> threads;
  auto join = [&threads] {
    for (auto& t : threads) t.join();
  };
  try {
    std::size_t i = 0;
    for (const auto& row : rows) {
      auto& fixture = *fixtures[i++];
      threads.emplace_back([&check, &row, &fixture] {
        try {
          check(row, fixture);
        } catch (const std::exception& error) {
          ADD_FAILURE() << "a row ended by an exception: " << error.what();
        } catch (...) {
          ADD_FAILURE() << "a row ended by an exception";
        }
      });
    }
  } catch (...) {
    join();
    throw;
  }
  join();
}

// The `make` of rows that each need an installation as VphInstall's defaults
// make it.
struct UsualInstall {
  template <class Row>
  std::unique_ptr<VphInstall> operator()(const Row&) const {
    return std::make_unique<VphInstall>();
  }
};
