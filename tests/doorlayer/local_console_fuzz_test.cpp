// Seeded random streams through the local console emulator: bytes biased
// towards ESC, "[", digits, ";", finals, AVATAR 22/25 and control characters,
// in random chunks, under random windows, flags and page lengths. After every
// chunk the window is sane, the cursor is inside it, and no cell outside the
// window has changed. Split feeding gives the same screen as one feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace {

std::uint8_t RandomByte(std::mt19937& rng) {
  static const char kFinals[] = "HfABCDsuJKmnMF?l";
  const int pick = static_cast<int>(rng() % 100);
  if (pick < 14) return 27;
  if (pick < 24) return '[';
  if (pick < 44) return static_cast<std::uint8_t>('0' + rng() % 10);
  if (pick < 52) return ';';
  if (pick < 58) return static_cast<std::uint8_t>(kFinals[rng() % (sizeof kFinals - 1)]);
  if (pick < 63) return 22;
  if (pick < 68) return 25;
  if (pick < 74) return static_cast<std::uint8_t>(1 + rng() % 14);  // AVATAR command bytes
  if (pick < 84) return static_cast<std::uint8_t>(rng() % 32);     // control characters
  return static_cast<std::uint8_t>(rng() % 256);
}

std::string RandomStream(std::mt19937& rng, std::size_t length) {
  std::string s;
  s.reserve(length);
  for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>(RandomByte(rng)));
  return s;
}

int Between(std::mt19937& rng, int low, int high) {
  return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
}

struct Snapshot {
  Cell cells[kScreenRows][kScreenColumns];
};

Snapshot Take() {
  Snapshot s;
  std::memcpy(s.cells, LocalScreenView().cells, sizeof s.cells);
  return s;
}

// Checks the window and cursor, and that every cell outside the window still
// equals `before`. Returns false after the first failure.
bool CheckChunk(const Snapshot& before) {
  const LocalScreen& s = LocalScreenView();
  EXPECT_TRUE(1 <= s.left && s.left <= s.right && s.right <= kScreenColumns);
  EXPECT_TRUE(1 <= s.top && s.top <= s.bottom && s.bottom <= kScreenRows);
  EXPECT_TRUE(s.left <= s.x && s.x <= s.right) << "x " << s.x;
  EXPECT_TRUE(s.top <= s.y && s.y <= s.bottom) << "y " << s.y;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (row >= s.top && row <= s.bottom && column >= s.left && column <= s.right) continue;
      if (s.cells[row - 1][column - 1] != before.cells[row - 1][column - 1]) {
        ADD_FAILURE() << "cell outside the window changed at row " << row << " column " << column;
        return false;
      }
    }
  }
  return !::testing::Test::HasFailure();
}

TEST(LocalConsoleFuzz, CursorStaysInsideAndNothingOutsideTheWindowChanges) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    LocalSetFlags(true, false);
    LocalClearConsole();
    LocalScreenStart(23);
    // Mark every cell so that any stray write shows.
    for (int row = 1; row <= kScreenRows; ++row) {
      std::string marks;
      for (int column = 0; column < kScreenColumns; ++column) marks.push_back(static_cast<char>('A' + (row + column) % 26));
      StatusWrite(marks, row, 1, static_cast<std::uint8_t>(row));
    }
    Snapshot before = Take();
    for (int chunk = 0; chunk < 150; ++chunk) {
      const int change = Between(rng, 0, 19);
      if (change == 0) {
        LocalScreenStart(Between(rng, -2, 27));
      } else if (change == 1) {
        LocalSetWindow(Between(rng, -2, 82), Between(rng, -2, 27), Between(rng, -2, 82), Between(rng, -2, 27));
      } else if (change == 2) {
        const int left = Between(rng, 1, 80), top = Between(rng, 1, 25);
        LocalSetWindow(left, top, Between(rng, left, 80), Between(rng, top, 25));
      } else if (change == 3) {
        LocalSetFlags(rng() % 4 != 0, rng() % 4 == 0);
      }
      if (change <= 2) before = Take();
      const std::string bytes = RandomStream(rng, static_cast<std::size_t>(Between(rng, 1, 600)));
      LocalFeed(bytes.data(), bytes.size());
      if (!CheckChunk(before)) return;
    }
  }
}

// A fingerprint of the cells, cursor and attribute (FNV-1a).
std::uint64_t Fingerprint() {
  const LocalScreen& s = LocalScreenView();
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](unsigned v) { h = (h ^ v) * 1099511628211ull; };
  for (const auto& row : s.cells) {
    for (const Cell& c : row) mix(c.ch | c.attr << 8);
  }
  mix(static_cast<unsigned>(s.x));
  mix(static_cast<unsigned>(s.y));
  mix(s.attr);
  return h;
}

// Random cut points, small pieces (1-40 bytes) or large ones (50-1500).
std::vector<std::size_t> Cuts(std::mt19937& rng, std::size_t length, bool large) {
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (at < length) {
    at = std::min(length, at + static_cast<std::size_t>(large ? Between(rng, 50, 1500) : Between(rng, 1, 40)));
    cuts.push_back(at);
  }
  return cuts;
}

// The stream fed one byte at a time is the reference; fed in pieces, the
// screen must match it after every piece.
TEST(LocalConsoleFuzz, SplitFeedsMatchByteByByte) {
  for (unsigned seed = 100; seed < 104; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const bool avatar = seed % 2 == 0;
    const std::string stream = RandomStream(rng, 15000);
    const std::vector<std::vector<std::size_t>> plans = {Cuts(rng, stream.size(), false),
                                                         Cuts(rng, stream.size(), true),
                                                         {stream.size()}};
    auto start = [&] {
      LocalSetFlags(avatar, false);
      LocalClearConsole();
      LocalScreenStart(23);
      LocalSetWindow(5, 3, 70, 20);
    };

    std::vector<bool> wanted(stream.size() + 1, false);
    for (const auto& plan : plans) {
      for (std::size_t cut : plan) wanted[cut] = true;
    }
    std::vector<std::uint64_t> reference(stream.size() + 1, 0);
    start();
    for (std::size_t i = 0; i < stream.size(); ++i) {
      LocalPutChar(static_cast<std::uint8_t>(stream[i]));
      if (wanted[i + 1]) reference[i + 1] = Fingerprint();
    }

    for (std::size_t p = 0; p < plans.size(); ++p) {
      SCOPED_TRACE(p == 0 ? "small pieces" : p == 1 ? "large pieces" : "one write");
      start();
      std::size_t at = 0;
      for (std::size_t cut : plans[p]) {
        LocalFeed(stream.data() + at, cut - at);
        at = cut;
        ASSERT_EQ(reference[cut], Fingerprint()) << "after byte " << cut;
      }
    }
  }
}

}  // namespace
