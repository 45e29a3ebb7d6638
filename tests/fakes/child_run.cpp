/*
 * Forks, runs a callback in the child and reduces its wait status to one int.
 */
#include "child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int RunInChild(const std::string& dir, const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // _exit skips the atexit handlers and stdio buffers copied from the parent.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the low 8 bits survive: a body returning 256 reads as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
