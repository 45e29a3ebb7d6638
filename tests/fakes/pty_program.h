// A program run on a fresh pty of its own, for whole-program tests of what a
// terminal user sees: the output read as it comes, keys typed, the exit
// status collected.  A serve callback runs between reads, so a test that
// plays the other end of a socket in the same thread keeps it served.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Terminal output without its escape sequences (CSI with its parameters,
// character set choices, two-byte ones).
std::string WithoutEscapes(const std::string& bytes);

class PtyProgram {
 public:
  // Starts path with args on a rows x columns pty, with env set on top of this
  // process's environment (TERM=xterm unless given).
  PtyProgram(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, int rows = 30,
             int columns = 100);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Reads for up to ms until `text` has appeared in everything read since
  // `from` (an offset into output); true when it has.
  bool WaitFor(const std::string& text, int ms = 5000, std::size_t from = 0);
  // The same for a full-screen program, whose drawing may break a text up
  // with escape sequences and skip cells that already show the right
  // character: text is looked for in the output without its escape
  // sequences and blanks, and without the blanks of text.
  bool WaitForShown(const std::string& text, int ms = 5000);
  // Reads whatever comes for ms.
  void Drain(int ms) { WaitFor(std::string("\x01\x02never"), ms); }
  void Type(const std::string& keys);
  // The exit status, or -1 when the program still runs after ms.
  int Exit(int ms = 5000);

  std::function<void()> serve;  // run between reads
  std::string output;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
};
