// The drawing's arithmetic and its random digits, without files: the prize
// of a share, the roll-over of the jackpot, and the unbiased secure digits.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "ledger.h"
#include "payment.h"
#include "records.h"
#include "secure_digits.h"
#include "state.h"

namespace {

// The length of the share text matters as much as its digits: "05" of 800 is 0.05 * 800 = 40,
// while "10" and "100" both stand for a tenth and give 80. The jackpot comes in as text too, so
// the rows also fix what a leading blank or a minus sign does.
TEST(PrizeAmount, ShareTextIsTheDigitsAfterThePoint) {
  struct Row {
    const char* name;
    const char* share;
    const char* jackpot;
    // The expected prize is a whole number, rounded half to even: 0.5 * 5 = 2.5 gives 2 and 0.5 *
    // 7 = 3.5 gives 4. The row "99999999" needs the share rounded to 1 before it is multiplied;
    // the exact product would be near 2147483626.
    std::int32_t prize;
  } rows[] = {
      {"ten per cent", "10", "800", 80},
      {"5 is a half, not five per cent", "5", "800", 400},
      {"05 is five per cent", "05", "800", 40},
      {"100 is ten per cent", "100", "800", 80},
      {"empty share pays nothing", "", "800", 0},
      {"1.5 stops at the second point", "1.5", "800", 80},
      {"jackpot read as a field with its blank", "25", " 1000", 250},
      {"beyond 16 bits is paid in full", "5", "100000", 50000},
      {"just past 32767", "5", "65536", 32768},
      {"half goes to the even neighbour, down", "5", "5", 2},
      {"half goes to the even neighbour, up", "5", "7", 4},
      {"the largest jackpot", "5", "2147483647", 1073741824},
      {"a share rounding to 1 pays the jackpot, no more", "99999999", "2147483647", 2147483647},
      {"a letter in the share ends it", "2x5", "800", 160},
      {"a negative jackpot pays nothing rather than charge", "5", "-800", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PrizeAmount(row.share, row.jackpot), row.prize);
  }
}

// Sets just the three fields these tests vary and leaves the others at their defaults. All three
// arguments are strings, so a swapped reset and limit would still compile.
Config RollOverConfig(const std::string& mode, const std::string& reset, const std::string& limit) {
  Config config;
  config.rollover_mode = mode;
  config.reset_value = reset;
  config.limit = limit;
  return config;
}

// RollOver works in a fixed order: double or add, then check for 32 bits, then check the limit
// against what the first check left. With 1500000000, "*", reset 500 and limit 400, the doubled
// 3000000000 is too large and becomes 500, which is above 400 and is reset again, leaving three
// messages.
TEST(RollOver, DoublesOrAddsThenResetsAtTheCeilingOrTheLimit) {
  using Messages = std::vector<std::pair<int, std::string>>;
  const std::pair<int, std::string> kDoubled{28, "No Winners:Grand Prize x 2"};
  const std::pair<int, std::string> kOverflow{38, "Grand Prize exceeded 2 billion.  Auto Reset!!"};
  const std::pair<int, std::string> kLimit{38, "Lottery has exceeded Limit! Resetting!"};
  struct Row {
    const char* name;
    const char* mode;
    const char* jackpot;
    const char* reset;
    // A limit is reached at equality: 2 * 600 = 1200 resets under limit 1200, 2 * 599 = 1198 does
    // not. In the rows with "-1" no limit is applied, whereas "0" does reset.
    const char* limit;
    Messages messages;
    // A computed jackpot is written with a leading blank, also after the 32-bit reset, where
    // "0500" becomes " 500". A limit reset instead hands back the reset text unchanged, so "0500"
    // stays while the value is 500.
    const char* text;
    std::int32_t value;
  } rows[] = {
      {"doubles", "*", " 800", "500", "-1", {kDoubled}, " 1600", 1600},
      {"adds line 9", "+", " 800", "500", "-1", {{28, "No Winners: Grand Prize + 500"}}, " 1300", 1300},
      {"the added text loses its leading blanks", "+", "800", "  500", "-1",
       {{28, "No Winners: Grand Prize + 500"}}, " 1300", 1300},
      {"the sum is rounded, half to even (down)", "+", "2", "0.5", "-1",
       {{28, "No Winners: Grand Prize + 0.5"}}, " 2", 2},
      {"the sum is rounded, half to even (up)", "+", "1", "0.5", "-1",
       {{28, "No Winners: Grand Prize + 0.5"}}, " 2", 2},
      {"doubling past 32 bits resets to the value of line 9", "*", "1500000000", "0500", "-1",
       {kDoubled, kOverflow}, " 500", 500},
      {"adding past 32 bits resets too", "+", "2147483000", "1000", "-1",
       {{28, "No Winners: Grand Prize + 1000"}, kOverflow}, " 1000", 1000},
      {"the limit still applies after the 32-bit reset", "*", "1500000000", "500", "400",
       {kDoubled, kOverflow, kLimit}, "500", 500},
      {"exactly the limit is reset, to line 9 as written", "*", "600", "0500", "1200",
       {kDoubled, kLimit}, "0500", 500},
      {"just below the limit stays", "*", "599", "500", "1200", {kDoubled}, " 1198", 1198},
      {"limit 0 resets every time", "+", "800", "500", "0",
       {{28, "No Winners: Grand Prize + 500"}, kLimit}, "500", 500},
      {"a zero jackpot", "*", "0", "500", "-1", {kDoubled}, " 0", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RollOverResult result = RollOver(RollOverConfig(row.mode, row.reset, row.limit), row.jackpot);
    EXPECT_EQ(result.messages, row.messages);
    EXPECT_EQ(result.text, row.text);
    EXPECT_EQ(result.value, row.value);
  }
}

TEST(RollOver, AModeOtherThanStarOrPlusIsRefused) {
  for (const char* mode : {"", "x", "* ", "**", "-", "2"}) {
    SCOPED_TRACE(std::string("mode \"") + mode + "\"");
    EXPECT_FALSE(RolloverModeAllowed(mode));
    try {
      RollOver(RollOverConfig(mode, "500", "-1"), "800");
      // Reached only when RollOver returns without throwing; without this line such a run would
      // pass unnoticed.
      ADD_FAILURE() << "a jackpot was made up";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kIllegalFunctionCall);
    }
  }
  EXPECT_TRUE(RolloverModeAllowed("*"));
  EXPECT_TRUE(RolloverModeAllowed("+"));
}

TEST(NoWinnerNews, AnnouncesTheGroupedJackpot) {
  EXPECT_EQ(NoWinnerNewsLines(1234567),
            (std::vector<std::string>{
                "`.  `2No one won the Lottery Grand Prize!!",
                "`2  Next Drawing is For `01,234,567`2 gold pieces.",
                "`." + std::string(32, ' ') + "`2-`0=`2-`0=`2-`0=`2-",
            }));
}

TEST(SecureDigits, EveryDigitHasTheSameShareOfTheBytes) {
  std::array<int, 10> bytes_per_digit{};
  // All 256 byte values are tried: 250 of them split evenly into 25 per digit and the top six are
  // refused. Had those six been taken modulo 10, digits 0 to 5 would have 26 each. The counter is
  // an int because an unsigned char could not reach 256.
  for (int byte = 0; byte < 256; ++byte) {
    int digit = DigitOfRandomByte(static_cast<unsigned char>(byte));
    if (byte >= 250) {
      EXPECT_EQ(digit, -1) << "byte " << byte << " must be drawn again";
    } else {
      ASSERT_GE(digit, 0);
      ASSERT_LE(digit, 9);
      ++bytes_per_digit[digit];
    }
  }
  for (int count : bytes_per_digit) EXPECT_EQ(count, 25);
}

// A scripted byte source: bytes 250 to 255 are skipped, never read as a
// digit (turning them into 0 would favour 0 by 2 %, which no spread test sees).
TEST(SecureDigits, RejectedBytesAreDrawnAgain) {
  struct Row {
    const char* name;
    std::vector<unsigned char> bytes;
    DrawnNumbers drawn;
  } rows[] = {
      {"accepted bytes only", {3, 14, 25, 36, 47, 58}, {3, 4, 5, 6, 7, 8}},
      {"rejected bytes between them", {250, 1, 255, 2, 251, 252, 3, 253, 4, 254, 5, 6},
       {1, 2, 3, 4, 5, 6}},
      {"249 is the last accepted", {249, 250, 249, 249, 249, 249, 249}, {9, 9, 9, 9, 9, 9}},
      {"a block of nothing but rejected bytes",
       {250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250,
        11, 21, 31, 41, 51, 61},
       {1, 1, 1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Lives outside the source function so that a later call goes on where the previous one
    // stopped.
    std::size_t next = 0;
    DrawnNumbers drawn = DrawNumbersFrom([&](unsigned char* bytes, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        // After the script ends the source yields 250 for ever, which adds no digit, so a request
        // longer than the script cannot change the result.
        bytes[i] = next < row.bytes.size() ? row.bytes[next] : 250;
        ++next;
      }
    });
    EXPECT_EQ(drawn, row.drawn);
  }
}

TEST(SecureDigits, DrawingsAreDigitsSpreadOverAllValuesAndPositions) {
  // 2000 drawings: every digit is expected 200 times per position (a spread
  // of about 13); the bounds lie more than 7 spreads away.
  constexpr int kDrawings = 2000;
  std::array<std::array<int, 10>, kTicketNumbers> seen{};
  int repeats_of_first = 0;
  const DrawnNumbers first = DrawSecureNumbers();
  for (int i = 0; i < kDrawings; ++i) {
    DrawnNumbers drawn = DrawSecureNumbers();
    // Six digits give a million combinations, so 2000 drawings should match the first about 0.002
    // times; three or more matches point to a source that repeats itself.
    if (drawn == first) ++repeats_of_first;
    for (int position = 0; position < kTicketNumbers; ++position) {
      ASSERT_GE(drawn[position], 0);
      ASSERT_LE(drawn[position], 9);
      ++seen[position][drawn[position]];
    }
  }
  for (int position = 0; position < kTicketNumbers; ++position) {
    for (int digit = 0; digit < 10; ++digit) {
      SCOPED_TRACE("position " + std::to_string(position + 1) + " digit " + std::to_string(digit));
      EXPECT_GT(seen[position][digit], 100);
      EXPECT_LT(seen[position][digit], 300);
    }
  }
  EXPECT_LT(repeats_of_first, 3);
}

}  // namespace
