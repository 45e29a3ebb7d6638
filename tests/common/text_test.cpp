/*
 * Pins down how numbers and fields turn into text and back: formatting, trimming, numeric parsing
 * with rounding, splitting bytes into fields, and the error codes raised on failure. Most checks
 * run over tables of rows, with SCOPED_TRACE naming the row that failed. Parsing goes through a
 * FieldReader, which keeps its place in the bytes between calls, so the order of reads matters.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "text.h"

namespace {

// Returns 0 when fn throws nothing, so a missing error differs from any nonzero code expected. An
// exception other than RunError passes through and fails the calling test.
int ErrorCodeOf(void (*fn)(const std::string&), const std::string& arg) {
  try {
    fn(arg);
  } catch (const RunError& error) {
    return error.code;
  }
  return 0;
}

// NumberText keeps a sign column: a blank for zero and above, a minus below, so 5 gives " 5" and
// -7 gives "-7". The trimmed form drops only that blank.
TEST(NumberForms, TextAndGroupedForms) {
  struct Row {
    std::int64_t value;
    const char* text;
    const char* trimmed;
  } rows[] = {
      {5, " 5", "5"}, {0, " 0", "0"}, {149, " 149", "149"}, {-7, "-7", "-7"},
      {-1, "-1", "-1"}, {2000, " 2000", "2000"}, {2147483647, " 2147483647", "2147483647"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(NumberText(row.value), row.text);
    EXPECT_EQ(TrimmedNumberText(row.value), row.trimmed);
  }
  // Grouped forms have no sign column, and zero becomes empty text rather than "0". The lowest
  // value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the
  // minus applies.
  struct Grouped {
    std::int32_t value;
    const char* text;
  } grouped[] = {
      {0, ""}, {999, "999"}, {1000, "1,000"}, {-5, "-5"}, {1234567, "1,234,567"},
      {-1234, "-1,234"}, {2147483647, "2,147,483,647"}, {-2147483647 - 1, "-2,147,483,648"},
      {100000, "100,000"},
  };
  for (const Grouped& row : grouped) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(LongGrouped(row.value), row.text);
  }
  EXPECT_EQ(ShortGrouped(32767), "32,767");
  EXPECT_EQ(ShortGrouped(250), "250");
  EXPECT_EQ(ShortGrouped(0), "");
  EXPECT_EQ(ShortGrouped(-32768), "-32,768");
}

TEST(NumberForms, TrimTouchesBlanksOnly) {
  EXPECT_EQ(Trim("  Tam Orrel   "), "Tam Orrel");
  EXPECT_EQ(Trim("\tx\t"), "\tx\t");
  EXPECT_EQ(Trim("     "), "");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
}

// Leading blanks are skipped but a tab is not, so "\t5" gives 0. Parsing stops at the first
// character that cannot continue the number: ".1.5" gives 0.1, and "1e5" gives 1 because exponents
// are not read.
TEST(TextValue, LongestDecimalPrefix) {
  struct Row {
    const char* text;
    double value;
  } rows[] = {
      {"7", 7},         {" 7", 7},         {"   -12abc", -12}, {"+5", 5},
      {"", 0},          {"abc", 0},        {"-", 0},          {".", 0},
      {".25", 0.25},    {".5", 0.5},       {".05", 0.05},     {".1.5", 0.1},
      {"1.5.3", 1.5},   {"5.", 5},         {"12 34", 12},     {"1e5", 1},
      {"100   ", 100},  {"\t5", 0},        {"-.5", -0.5},     {"2147483648", 2147483648.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_DOUBLE_EQ(TextValue(row.text), row.value);
  }
}

TEST(TextValue, LooksAtTheFirst128CharactersOnly) {
  std::string digits(127, '1');
  // 127 ones and the 9 fill the 128 characters exactly. Were the 999 read too, the value would be
  // about 1000 times larger.
  EXPECT_DOUBLE_EQ(TextValue(digits + "9"), TextValue(digits + "9" + "999"));
  EXPECT_DOUBLE_EQ(TextValue(std::string(128, ' ') + "5"), 0);
  EXPECT_DOUBLE_EQ(TextValue(std::string(127, ' ') + "5"), 5);
}

TEST(TextValue, IntegersRoundHalfToEvenAndOverflowIsError6) {
  EXPECT_EQ(ToInt32(2.5), 2);
  EXPECT_EQ(ToInt32(3.5), 4);
  EXPECT_EQ(ToInt32(-2.5), -2);
  EXPECT_EQ(ToInt32(2.51), 3);
  EXPECT_EQ(ToInt32(2147483647.0), 2147483647);
  EXPECT_EQ(ToInt32(-2147483648.0), -2147483647 - 1);
  // Rounding comes before the range check: 32767.4 rounds down into range, and -32768.5 is a tie
  // that goes to the even -32768. Below, 32767.5 goes to the even 32768 and overflows.
  EXPECT_EQ(ToInt16(32767.4), 32767);
  EXPECT_EQ(ToInt16(-32768.5), -32768);
  for (double bad : {2147483648.0, -2147483649.0, 1e300}) {
    SCOPED_TRACE(bad);
    try {
      ToInt32(bad);
      ADD_FAILURE() << "no overflow";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kOverflow);
    }
  }
  EXPECT_THROW(ToInt16(32767.5), RunError);
  EXPECT_THROW(ToInt16(-32769), RunError);
}

// Reads count fields through one reader, so each call continues where the last one stopped. A
// count beyond the fields present makes ReadField throw; bytes left over go unnoticed.
std::vector<std::string> Fields(const std::string& bytes, int count) {
  FieldReader reader(bytes);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(reader.ReadField());
  return out;
}

TEST(FieldReader, FieldRules) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    // A std::string, since the NUL row needs an explicit length: a char pointer would end at the
    // NUL. In the Ctrl-Z row the literal is split so that the 6 is not taken as part of the hex
    // escape.
    std::string bytes;
    int count;
    V fields;
  } rows[] = {
      {"number text loses its blank", " 7\r\n", 1, V{"7"}},
      {"comma then blank", "3, 4\r\n", 2, V{"3", "4"}},
      {"trailing blanks kept", "100   \r\nx\r\n", 2, V{"100   ", "x"}},
      {"inner blanks kept", "Tam Orrel\r\n", 1, V{"Tam Orrel"}},
      {"empty line is an empty field", "\r\n5\r\n", 2, V{"", "5"}},
      {"empty between commas", "a,,b", 3, V{"a", "", "b"}},
      {"lone LF does not end a field", "1\n2\n3,4", 2, V{"123", "4"}},
      {"LF then CR both dropped", "1\n\r2\r\n", 1, V{"12"}},
      {"CR without LF ends", "1\r2\r", 2, V{"1", "2"}},
      {"NUL dropped", std::string("a\0b\r\n", 5), 1, V{"ab"}},
      {"Ctrl-Z ends the file", "5\r\n\x1a" "6\r\n", 1, V{"5"}},
      {"end of file ends a field", "last", 1, V{"last"}},
      {"quoted keeps commas and line ends", "\"a,b\r\nc\"  ,next", 2, V{"a,b\r\nc", "next"}},
      {"quoted blank", "\" \"\r\nx", 2, V{" ", "x"}},
      {"CR LF after a quoted field goes with it", "\"ab\"\r\n\"cd\"\r\n", 2, V{"ab", "cd"}},
      {"char after closing quote stays", "\"ab\"cd\r\n", 2, V{"ab", "cd"}},
      {"quote not first is data", "ab\"c\r\n", 1, V{"ab\"c"}},
      {"unclosed quote runs to the end", "\"abc", 1, V{"abc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Fields(row.bytes, row.count), row.fields);
  }
}

TEST(FieldReader, ReadingPastTheEndIsError62) {
  struct Row {
    const char* name;
    std::string bytes;
    // Fields that must read well before the failing read. Blanks alone after the last line make no
    // field, whereas an empty line does.
    int fields_before;
  } rows[] = {
      {"empty file", "", 0},
      {"only blanks", "    ", 0},
      {"after the last field", " 1000\r\n", 1},
      {"blanks after the last line", "5\r\n   ", 1},
      {"Ctrl-Z first", "\x1a" "5\r\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FieldReader reader(row.bytes);
    // Outside the try, so an error that comes too early fails the test instead of passing for the
    // expected one.
    for (int i = 0; i < row.fields_before; ++i) reader.ReadField();
    try {
      reader.ReadField();
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kInputPastEnd);
    }
  }
}

TEST(FieldReader, WrittenLinesReadBack) {
  std::vector<std::string> items = {" 5", "Tam Orrel", "-7", "`b250"};
  std::string bytes = TextLines(items);
  EXPECT_EQ(bytes, " 5\r\nTam Orrel\r\n-7\r\n`b250\r\n");
  // The round trip is not exact: " 5" comes back as "5", because the reader skips blanks before a
  // field.
  EXPECT_EQ(Fields(bytes, 4), (std::vector<std::string>{"5", "Tam Orrel", "-7", "`b250"}));
}

TEST(Errors, MessagesAndErrnoCodes) {
  EXPECT_STREQ(ErrorMessage(53), "File not found");
  EXPECT_STREQ(ErrorMessage(70), "Permission denied");
  EXPECT_STREQ(ErrorMessage(480), "Can't create AutoRedraw image");
  EXPECT_STREQ(ErrorMessage(1), "Unprintable error");
  EXPECT_STREQ(ErrorMessage(999), "Unprintable error");
  EXPECT_STREQ(ErrorMessage(-3), "Unprintable error");
  // ENOENT has two codes, chosen by the path: file not found when the directory exists, path not
  // found when it is missing.
  EXPECT_EQ(ErrnoCode(ENOENT, "/"), kFileNotFound);
  EXPECT_EQ(ErrnoCode(ENOENT, "/no/such/dir/file"), kPathNotFound);
  EXPECT_EQ(ErrnoCode(EACCES, "x"), kPathFileAccess);
  EXPECT_EQ(ErrnoCode(EROFS, "x"), kPathFileAccess);
  EXPECT_EQ(ErrnoCode(EMFILE, "x"), kTooManyFiles);
  EXPECT_EQ(ErrnoCode(ENOSPC, "x"), kDiskFull);
  EXPECT_EQ(ErrnoCode(EDQUOT, "x"), kDiskFull);
  EXPECT_EQ(ErrnoCode(EIO, "x"), kDeviceIOError);
  EXPECT_EQ(ErrnoCode(ENAMETOOLONG, "x"), kBadFileName);
  // The lambda captures nothing, so it converts to the plain function pointer ErrorCodeOf takes.
  EXPECT_EQ(ErrorCodeOf([](const std::string& s) { Fail(kOverflow, s); }, "x"), kOverflow);
}

}  // namespace
