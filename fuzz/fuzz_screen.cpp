// The local screen fed what a door may send its caller: ANSI.SYS sequences,
// and with the first byte's low bit AVATAR commands too.  Whatever comes, the
// cursor stays inside the window and the window inside the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LocalScreenStart(1 + data[0] % 25);
  LocalClearConsole();
  LocalSetFlags((data[0] & 0x80) != 0, (data[0] & 0x40) != 0);
  LocalFeed(reinterpret_cast<const char*>(data) + 1, size - 1);
  const LocalScreen& s = LocalScreenView();
  if (!(1 <= s.left && s.left <= s.right && s.right <= kScreenColumns && 1 <= s.top && s.top <= s.bottom &&
        s.bottom <= kScreenRows))
    std::abort();
  if (s.x < s.left || s.x > s.right || s.y < s.top || s.y > s.bottom) std::abort();
  return 0;
}
