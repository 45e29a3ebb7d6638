// The idle wait on POSIX: one poll(2) on the sysop's keyboard, the caller's
// link and the session signals' wake-up pipe, so that a door waiting for a
// key sleeps in the kernel until there is something to do.
#include <poll.h>

#include "platform.h"

namespace {

int Events(short revents) {
  int events = 0;
  if (revents & POLLIN) events |= kPollReadable;
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) events |= kPollHungUp;
  return events;
}

}  // namespace

void PollForInput(int keyboard_fd, int link_fd, int timeout_ms, int& keyboard_revents,
                  int& link_revents) {
  pollfd fds[3];
  nfds_t n = 0;
  int keyboard_at = -1;
  int link_at = -1;
  if (keyboard_fd >= 0) {
    keyboard_at = static_cast<int>(n);
    fds[n++] = {keyboard_fd, POLLIN, 0};
  }
  if (link_fd >= 0 && link_fd != keyboard_fd) {
    link_at = static_cast<int>(n);
    fds[n++] = {link_fd, POLLIN, 0};
  }
  const int wake = SessionWakeFd();
  if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
  keyboard_revents = 0;
  link_revents = 0;
  const int r = poll(fds, n, timeout_ms < 0 ? 0 : timeout_ms);
  if (r <= 0) return;  // time-out, or EINTR from a signal: the caller looks again
  if (keyboard_at >= 0) keyboard_revents = Events(fds[keyboard_at].revents);
  if (link_at >= 0) link_revents = Events(fds[link_at].revents);
  if (link_fd >= 0 && link_fd == keyboard_fd) link_revents = keyboard_revents;
  SessionDrainWake();
}
