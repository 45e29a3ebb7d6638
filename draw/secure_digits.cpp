// Unbiased decimal digits from the kernel's random source.
#include "secure_digits.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "error.h"

namespace {

constexpr int kAcceptedBytes = 250;  // 25 of each digit; 250-255 are redrawn
const char kRandomSource[] = "/dev/urandom";

// Where getrandom(2) is not offered (old kernel, a sandbox refusing it).
void ReadUrandom(unsigned char* bytes, std::size_t count) {
  int fd;
  do {
    fd = ::open(kRandomSource, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailErrno(kRandomSource);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 bytes sets no errno, so end of file is reported as EIO.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      // close may overwrite errno, which FailErrno reports, so the read's error is put back first.
      errno = err;
      FailErrno(kRandomSource);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void FillRandom(unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      // Only the part still missing is requested; bytes getrandom already delivered stay.
      ReadUrandom(bytes + done, count - done);
      return;
    }
    if (n < 0) Fail(kDeviceIOError, "getrandom");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int DigitOfRandomByte(unsigned char byte) {
  // 249 gives 9 and 250 gives -1.
  return byte < kAcceptedBytes ? byte % 10 : -1;
}

DrawnNumbers DrawSecureNumbers() { return DrawNumbersFrom(FillRandom); }

DrawnNumbers DrawNumbersFrom(const RandomBytes& fill) {
  DrawnNumbers drawn{};
  std::size_t filled = 0;
  unsigned char bytes[16];
  while (filled < drawn.size()) {
    fill(bytes, sizeof bytes);
    for (unsigned char byte : bytes) {
      int digit = DigitOfRandomByte(byte);
      // A rejected byte leaves filled alone, so the same position takes the next byte: 251, 37
      // puts 7 there.
      if (digit < 0) continue;
      drawn[filled++] = static_cast<std::int16_t>(digit);
      // Leaves the spare bytes of the 16 unused and keeps filled from running past the array; if
      // too many were rejected, the outer loop fetches 16 more.
      if (filled == drawn.size()) break;
    }
  }
  return drawn;
}
