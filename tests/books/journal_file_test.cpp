// A journal read from its file a line at a time reads as its bytes do:
// entries, where the next line goes, damage; the padding is never read, and a
// journal larger than its form is refused unread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books/journal_file.h"
#include "error.h"
#include "file_io.h"
#include "run_error.h"
#include "temp_dir.h"

namespace {

const JournalForm kForm{{"DOUBT", "CLEARED", "NOTE"}, {{"DOUBT", 3}}};

std::string Lines(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(ReadJournal, ReadsLineByLineAsTheBytesParse) {
  const std::string long_line = "NOTE " + std::string(70000, 'x') + "\r\n";  // across two reads
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"empty", ""},
      {"two lines", "DOUBT 1 01-01-2027 10:00:00 a text with blanks\r\nCLEARED 1 01-01-2027 11:00:00\r\n"},
      {"padding after the text", "NOTE 1\r\n" + std::string(5000, ' ')},
      {"a last line being written", "NOTE 1\r\nNOTE 2"},
      {"a CR LF split between two reads", Lines("NOTE 12345\r\n", 5957) + "NOTE 9\r\n"},
      {"a line longer than one read", "NOTE 1\r\n" + long_line + "NOTE 3\r\n"},
      {"a damaged line", "NOTE 1\r\nnote 2\r\nNOTE 3\r\n"},
      {"a control character", "NOTE 1\r\nNOTE \x01\r\n"},
      {"a word not of the form", "NOTE 1\r\nSALE 2\r\n"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir / "DOUBTS.VPH", row.bytes);
    FileHandle file = OpenFile(dir / "DOUBTS.VPH", OpenMode::kReadShared);
    const JournalText expected = ParseJournal(row.bytes, kForm);
    const JournalText read = ReadJournal(PosixEnv(), file, kForm, 1 << 20);
    EXPECT_EQ(read.end, expected.end);
    EXPECT_EQ(read.damaged, expected.damaged);
    EXPECT_EQ(read.damage, expected.damage);
    ASSERT_EQ(read.entries.size(), expected.entries.size());
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
      EXPECT_EQ(read.entries[i].word, expected.entries[i].word);
      EXPECT_EQ(read.entries[i].fields, expected.entries[i].fields);
      EXPECT_EQ(read.entries[i].line, expected.entries[i].line);
    }
    // Handed over one by one instead, none kept.
    std::size_t handed = 0;
    const JournalText streamed = ReadJournal(PosixEnv(), file, kForm, 1 << 20, [&](JournalEntry&&) { ++handed; });
    EXPECT_EQ(handed, expected.entries.size());
    EXPECT_TRUE(streamed.entries.empty());
    EXPECT_EQ(streamed.end, expected.end);
  }
}

TEST(ReadJournal, AJournalLargerThanItsFormIsRefusedButItsPaddingIsNeverRead) {
  TempDir dir;
  const std::string path = dir / "DOUBTS.VPH";
  WriteFileBytes(path, Lines("NOTE 1\r\n", 20000));
  FileHandle file = OpenFile(path, OpenMode::kReadShared);
  try {
    ReadJournal(PosixEnv(), file, kForm, 100000);
    ADD_FAILURE() << "read";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, kOutOfMemory);
    EXPECT_EQ(error.where, path + " is 160000 bytes, more than such a file can hold (100000): not read");
  }
  // A gigabyte of room behind one line (sparse): read as the one line.
  WriteFileBytes(path, "NOTE 1\r\n ");
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
  const JournalText text = ReadJournal(PosixEnv(), file, kForm, 4096);
  EXPECT_EQ(text.entries.size(), 1u);
  EXPECT_EQ(text.end, 8);
}

}  // namespace
