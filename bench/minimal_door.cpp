// The least a door with a once-a-second clock can do, the measure the
// benchmarks set the door beside: it writes its first line and a prompt,
// then waits for a key with poll(2) and a 1-second time-out, and answers
// each key with one write; q or the end of input ends it.
#include <poll.h>
#include <unistd.h>

int main(void) {
  static const char first[] = "Minimal door ready\r\nYour choice? ";
  if (write(1, first, sizeof first - 1) < 0) return 1;
  for (;;) {
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 1000) <= 0) continue; // the clock's second
    char key;
    if (read(0, &key, 1) != 1 || key == 'q') return 0;
    char answer[] = "Answer x\r\nYour choice? ";
    answer[7] = key;
    if (write(1, answer, sizeof answer - 1) < 0) return 1;
  }
}
