/*
 * Starts a program on a pseudo-terminal of its own, types to it and collects what it prints. What
 * is read from the master side is appended to output and the waits search that text, so a wait may
 * succeed at once on something printed earlier. Exit notes when the process has been collected; if
 * it has not, the destructor kills it and collects it there.
 */
#include "pty_program.h"
#include "signal_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

PtyProgram::PtyProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, int rows,
                       int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(path.c_str(), argv.data());
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process; 127 is the shell's code for a command that was not found.
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  // After Exit has collected the process its number may belong to another one, so it must not be
  // signalled again.
  if (pid_ > 0 && !exited_) {
    SignalChild(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::WaitFor(const std::string& text, int ms, std::size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto seen = [&] { return output.size() >= from && output.find(text, from) != std::string::npos; };
  while (!seen() && std::chrono::steady_clock::now() < end) {
    if (serve) serve();
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    char chunk[8192];
    ssize_t n = read(master_, chunk, sizeof chunk);
    // Once the program's side is closed, Linux reports an error here rather than an end of file.
    if (n <= 0) {
      if (serve == nullptr) break;
      usleep(5000);  // the program has gone; keep serving until the time is up
      continue;
    }
    output.append(chunk, static_cast<std::size_t>(n));
  }
  return seen();
}

std::string WithoutEscapes(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      text += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Skips to the closing byte, which the loop's own step then passes: ESC, "[1;31m" and "Hi"
      // leave "Hi".
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
    } else if (i + 1 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
      i += 2;
    } else {
      i += 1;
    }
  }
  return text;
}

namespace {

// Output without escape sequences, blanks and control characters.
std::string ShownCharacters(const std::string& bytes) {
  std::string shown;
  for (const char c : WithoutEscapes(bytes))
    if (static_cast<unsigned char>(c) > ' ') shown += c;
  return shown;
}

}  // namespace

bool PtyProgram::WaitForShown(const std::string& text, int ms) {
  // Blanks are dropped on both sides because a program may move the cursor instead of printing
  // them; "Any key" is looked for as "Anykey".
  const std::string wanted = ShownCharacters(text);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ShownCharacters(output).find(wanted) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Drain(50);
  }
}

void PtyProgram::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int PtyProgram::Exit(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Drain(10);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // What the program wrote just before its end may still be unread.
      Drain(20);
      // As in a shell, a death by signal 9 gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  return -1;
}
