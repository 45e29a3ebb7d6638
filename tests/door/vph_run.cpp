/*
 * Sets up a throwaway install of a program in a directory tree, runs programs against it, and
 * collects what they print and how they end. VphInstall copies the binary and writes its config
 * and drop files; RunVph hands that tree to RunProgram, which forks, feeds scripted input as
 * expected output appears, and returns a Visit. The copies and the fork share one mutex. The /proc
 * and inotify helpers let a caller learn what another process is doing without its cooperation.
 */
#include "vph_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "records.h"
#include "signal_child.h"

namespace {

// Copying a program and forking are kept apart: a child forked while another
// thread still holds a copy open for writing would make its exec fail with
// "text file busy".
std::mutex g_fork_mutex;

// Monotonic time, so deadlines built on it don't move when the wall clock is set.
long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

DropLines SampleDrop(const std::string& player, const std::string& name, bool ansi) {
  return {player, ansi ? "3" : "1", "0", "0", "30", name, "bob", "smith", "1", "0",
          "38400,N,8,1", "FOSSIL", "0", "0"};
}

VphInstall::VphInstall(const std::string& price, const std::string& jackpot) {
  for (const char* d : {"prog", "host", "data"}) mkdir((dir_ / d).c_str(), 0755);
  {
    std::lock_guard<std::mutex> hold(g_fork_mutex);
    std::filesystem::copy_file(VPH_PATH, Prog("VPH"));
  }
  chmod(Prog("VPH").c_str(), 0755);
  // Each value is one line and is told apart only by position, so the order matters.
  WriteFileBytes(Prog(kConfigFile), TextLinesOf({Host(""), Data(""), "reserved", price, "01", "05",
                                                 "15", "5", "1000", "5000000", "*"}));
  // With an empty jackpot the file isn't created at all, rather than created blank.
  if (!jackpot.empty()) WriteFileBytes(Data(kJackpotFile), jackpot + "\r\n");
}

void VphInstall::AddProgram(const std::string& name, const std::string& built) const {
  std::lock_guard<std::mutex> hold(g_fork_mutex);
  std::filesystem::copy_file(built, Prog(name));
  chmod(Prog(name).c_str(), 0755);
}

void VphInstall::WriteDrop(const std::string& node, const DropLines& lines) const {
  WriteFileBytes(Host("INFO." + node), TextLinesOf(std::vector<std::string>(lines.begin(), lines.end())));
}

// Names from host and data carry their directory, those in the root stand bare, and prog is left
// out. Directory iteration has no fixed order, so the list is sorted to make it comparable.
std::vector<std::string> VphInstall::Files() const {
  std::vector<std::string> files;
  for (const char* d : {"host", "data"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir_ / d)) {
      files.push_back(std::string(d) + "/" + e.path().filename().string());
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(root())) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

pid_t ProcessRunning(const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries in /proc are processes; this also keeps stol from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    // A process may exit, or deny access, during the scan. The link then reads as an empty path
    // and the scan goes on.
    if (std::filesystem::read_symlink(e.path() / "exe", gone).string() == path) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

bool AsleepWaiting(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  if (!(in >> call)) return false;  // "running", or gone
  // The file starts with the number of the system call the process is blocked in. fcntl counts
  // because waiting for a record lock blocks there.
  return call == SYS_nanosleep || call == SYS_clock_nanosleep || call == SYS_fcntl;
}

OpenWatch::OpenWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) close(fd_);
}

// The count runs from construction and carries over between calls, so n is a total: after Seen(1),
// wait for one more open with Seen(2). Gives up after ten seconds.
bool OpenWatch::Seen(int n) {
  const long long deadline = NowMs() + 10000;
  while (fd_ >= 0 && seen_ < n && NowMs() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(fd_, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_OPEN) != 0) ++seen_;
      // Records vary in length: a fixed header plus len bytes of name, so the step must include
      // both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return seen_ >= n;
}

std::string TextLinesOf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

Visit RunVph(const VphInstall& install, const std::vector<std::string>& args,
             const std::vector<ScriptStep>& script, int timeout_ms) {
  std::vector<std::string> argv = {install.Prog("VPH")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(install.root(), argv, script, timeout_ms);
}

Visit RunProgram(const std::string& cwd, const std::vector<std::string>& argv,
                 const std::vector<ScriptStep>& script, int timeout_ms) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the write end of its own stdin, which would hide
  // end of file from it. dup2 clears the flag on 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  // These doors are nobody's to watch: unless a test asks for it, they offer
  // no screen in the sysop's own attach directory.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  if (std::getenv("VPH_ATTACH") == nullptr) env_text.emplace_back("VPH_ATTACH=off");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::unique_lock<std::mutex> hold(g_fork_mutex);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execve doesn't search PATH, so argv[0] must be a path; a relative one resolves against cwd,
    // already entered.
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  hold.unlock();
  // Until the parent drops its copies of the write ends, reading the output could never reach end
  // of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  Visit visit;
  std::size_t step = 0;
  bool out_open = true, err_open = true;
  const long long deadline = NowMs() + timeout_ms;
  // Runs every step that is due, in order. The search covers all output so far, so text already
  // seen satisfies a later step at once. Once stdin is closed, remaining steps are skipped, their
  // before hooks included.
  auto feed = [&] {
    while (step < script.size() && in[1] >= 0 &&
           visit.output.find(script[step].wait_for) != std::string::npos) {
      const std::string& keys = script[step].keys;
      if (script[step].before) script[step].before();
      // A lone \x04 isn't sent as a byte; it closes the pipe, which the child reads as end of
      // file.
      if (keys == "\x04") {
        close(in[1]);
        in[1] = -1;
      } else if (write(in[1], keys.data(), keys.size()) < 0) {
        close(in[1]);
        in[1] = -1;
      }
      ++step;
    }
  };
  // A first step with an empty wait_for matches at once, so input can go out before the child
  // prints.
  feed();
  while (out_open || err_open) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      visit.timed_out = true;
      SignalChild(pid, SIGKILL);
      break;
    }
    // poll ignores negative descriptors, so a finished stream no longer wakes the loop.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    char chunk[8192];
    if (fds[0].revents != 0) {
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n > 0) {
        visit.output.append(chunk, static_cast<std::size_t>(n));
        feed();
      } else {
        out_open = false;
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(err[0], chunk, sizeof chunk);
      if (n > 0) {
        visit.error.append(chunk, static_cast<std::size_t>(n));
      } else {
        err_open = false;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Shell convention: exit code 3 gives 3, death by SIGKILL gives 128 + 9 = 137.
  visit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  return visit;
}

