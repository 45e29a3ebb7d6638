// The sysop's shell on POSIX: the interpreter named by COMSPEC (the DOS
// name, kept so a sysop's setting carries over), else SHELL, else /bin/sh,
// started with no arguments on the sysop's terminal.  When the door owns the
// terminal's foreground, the shell gets a process group of its own and the
// foreground for as long as it runs (so Ctrl-C and Ctrl-Z reach it, not the
// door), and the foreground comes back afterwards.  An exec that fails is
// reported through a close-on-exec pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

std::string ShellPath() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/bin/sh";
}

// In the child: default dispositions for what the door changed, then the interpreter.
[[noreturn]] void ExecShell(const std::string& path, int report_fd, bool own_group, int tty) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) {
    signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (own_group) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  const char* argv[] = {path.c_str(), nullptr};
  execv(path.c_str(), const_cast<char* const*>(argv));
  const int error = errno;
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool RunInteractiveShell(int terminal_fd, const std::string& notice, std::string& error) {
  const std::string path = ShellPath();
  // The terminal was just given back, so the grid with the shell's notice is
  // no longer on it: the sysop gets the notice again above the shell's prompt.
  if (terminal_fd >= 0 && isatty(STDOUT_FILENO)) {
    std::string text = notice;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at++, 1);
    text += "\n";
    ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
    (void)ignored;
  }
  const bool own_group = terminal_fd >= 0 && isatty(terminal_fd) &&
                         tcgetpgrp(terminal_fd) == getpgrp();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The door stays deaf to the keyboard's signals while the shell has them.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_ttou, old_ttin;
  sigaction(SIGTTOU, &ignore, &old_ttou);
  sigaction(SIGTTIN, &ignore, &old_ttin);

  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    ExecShell(path, report[1], own_group, terminal_fd);
  }
  close(report[1]);
  bool ran = child > 0;
  if (child < 0) {
    error = path + ": " + std::strerror(errno);
  } else {
    if (own_group) {
      setpgid(child, child);  // both sides set it, whichever runs first
      tcsetpgrp(terminal_fd, child);
    }
    int exec_error = 0;
    ssize_t n;
    do {
      n = read(report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
      ran = false;
      error = path + ": " + std::strerror(exec_error);
    }
    if (own_group) tcsetpgrp(terminal_fd, getpgrp());
  }
  close(report[0]);
  sigaction(SIGTTOU, &old_ttou, nullptr);
  sigaction(SIGTTIN, &old_ttin, nullptr);
  return ran;
}
