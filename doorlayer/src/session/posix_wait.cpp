// The idle wait on POSIX: one poll(2) on the sysop's keyboard, the caller's
// link (its input, and the output side of a stream for its hang-up) and the
// session signals' wake-up pipe, so that a door waiting for a key sleeps in
// the kernel until there is something to do.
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

void PollForInput(PollSet& set, int timeout_ms) {
  pollfd fds[4];
  nfds_t n = 0;
  int at[3] = {-1, -1, -1};
  const int wanted[3] = {set.keyboard_fd, set.link_fd, set.hang_up_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] < 0) continue;
    bool twice = false;
    for (int j = 0; j < i; ++j) twice = twice || wanted[j] == wanted[i];
    if (twice) continue;
    at[i] = static_cast<int>(n);
    fds[n++] = {wanted[i], static_cast<short>(i == 2 ? 0 : POLLIN), 0};
  }
  const int wake = SessionWakeFd();
  const int wake_at = wake >= 0 ? static_cast<int>(n) : -1;
  if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
  set.keyboard = set.link = set.hang_up = 0;
  const int r = poll(fds, n, timeout_ms < 0 ? 0 : timeout_ms);
  if (r <= 0) return;  // time-out, or EINTR from a signal: the caller looks again
  int* found[3] = {&set.keyboard, &set.link, &set.hang_up};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] < 0) continue;
    int slot = at[i];
    for (int j = 0; j < i && slot < 0; ++j)
      if (wanted[j] == wanted[i]) slot = at[j];
    *found[i] = Events(fds[slot].revents);
  }
  if (wake_at >= 0 && fds[wake_at].revents != 0) SessionDrainWake();
}
