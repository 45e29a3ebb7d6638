// A preload for whole-program drawings: getrandom(2) gives the digits of
// VPH_TEST_DIGITS (for example "123456") as the bytes 0 to 9, over and over,
// so that a real VPHDRAW draws numbers a test knows.  Without the variable
// the real system call is made.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  const char* digits = std::getenv("VPH_TEST_DIGITS");
  if (digits == nullptr || digits[0] == '\0') return syscall(SYS_getrandom, buffer, length, flags);
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  const size_t count = std::strlen(digits);
  static size_t next = 0;
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(digits[next++ % count] - '0');
  return static_cast<ssize_t>(length);
}
