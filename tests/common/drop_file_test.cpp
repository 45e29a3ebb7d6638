// The host game's drop file: read one whole line per field, written back
// line for line in place, and the node that names it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "drop_file.h"
#include "error.h"
#include "run_error.h"
#include "temp_dir.h"
#include "text.h"

namespace {

// Adds ten lines to the caller's own, so four given lines make the fourteen a drop file needs.
std::string Fourteen(const std::string& first_lines) {
  std::string bytes = first_lines;
  for (int i = 0; i < 10; ++i) bytes += "x\r\n";
  return bytes;
}

TEST(DropFile, EachLineIsOneWholeField) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string line1, line2, line3, line4;
  } rows[] = {
      {"commas and quotes stay", Fourteen("5\r\n\"3\"\r\nBob, the Bold\r\n38400,N,8,1\r\n"), "5",
       "\"3\"", "Bob, the Bold", "38400,N,8,1"},
      {"leading blanks go, trailing stay", Fourteen("  5\r\n 3 \r\n   \r\n\r\n"), "5", "3 ", "", ""},
      {"lone LF and NUL dropped", Fourteen(std::string("5\n\r\n3") + '\0' + "x\r\na\r\nb\r\n"), "5",
       "3x", "a", "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFileBytes(dir / "INFO.1", row.bytes);
    DropLines lines = ReadDropFile(dir / "INFO.1");
    EXPECT_EQ(lines[0], row.line1);
    EXPECT_EQ(lines[1], row.line2);
    EXPECT_EQ(lines[2], row.line3);
    EXPECT_EQ(lines[3], row.line4);
    // The last field must be filled too: had a blank line among the first four been skipped, the
    // file would run out before it.
    EXPECT_EQ(lines[13], "x");
  }
}

TEST(DropFile, ShortOrMissingFilesAreErrors) {
  struct Row {
    const char* name;
    const char* bytes;  // nullptr: no file
    int code;
  } rows[] = {
      {"missing", nullptr, kFileNotFound},
      {"thirteen lines", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n",
       kInputPastEnd},
      {"fourteenth only blanks", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n   ",
       kInputPastEnd},
      {"lines ended by LF alone", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n", kInputPastEnd},
      {"cut by Ctrl-Z", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1a\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n",
       kInputPastEnd},
      {"fourteenth without CR", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.bytes != nullptr) WriteFileBytes(dir / "INFO.1", row.bytes);
    EXPECT_EQ(RunErrorCode([&] { ReadDropFile(dir / "INFO.1"); }), row.code);
  }
}

TEST(DropFile, NodeIsOneToThreeLettersOrDigits) {
  struct Row {
    const char* tail;
    const char* node;  // nullptr: refused
  } rows[] = {
      {"1", "1"}, {" 12 ", "12"}, {"abc", "ABC"}, {"z9", "Z9"},
      {"", nullptr}, {"   ", nullptr}, {"../x", nullptr}, {"1/2", nullptr}, {"ABCD", nullptr},
      {"1 2", nullptr}, {".", nullptr}, {"\xe9", nullptr}, {"1\t", nullptr},
  };
  for (const Row& row : rows) {
    // Blanks around the node are cut and letters raised, so " 12 " gives 12 and "abc" gives ABC. A
    // tab is not cut, and a blank inside, a slash, a dot or a byte beyond ASCII is refused, since
    // the node becomes part of a file name.
    SCOPED_TRACE(std::string("tail \"") + row.tail + "\"");
    if (row.node == nullptr) {
      EXPECT_EQ(RunErrorCode([&] { DropFileNode(row.tail); }), kBadFileName);
    } else {
      EXPECT_EQ(DropFileNode(row.tail), row.node);
    }
  }
}

TEST(DropFile, WrittenBackInPlaceAndWhole) {
  TempDir dir;
  const std::string path = dir / "INFO.1";
  WriteFileBytes(path, Fourteen("5\r\n3\r\n0\r\n0\r\n"));
  struct stat before {};
  stat(path.c_str(), &before);
  DropLines lines = ReadDropFile(path);
  lines[4] = "27";
  WriteDropFile(path, lines);
  struct stat after {};
  stat(path.c_str(), &after);
  // The same inode shows that the file was overwritten, not replaced by a new one renamed over it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Each filler line is 3 bytes, so substr(3) drops one of the ten: four lines, the changed fifth
  // and nine fillers make fourteen.
  EXPECT_EQ(ReadFileBytes(path), "5\r\n3\r\n0\r\n0\r\n27\r\n" + Fourteen("").substr(3));
}

// A longer drop file that does not fit (a file-size limit standing in for a
// full disk) keeps the old lines whole.
TEST(DropFile, AFailedRewriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "INFO.1";
  const std::string old_bytes = Fourteen("5\r\n3\r\n0\r\n0\r\n");
  WriteFileBytes(path, old_bytes);
  const pid_t pid = fork();
  // The limit is set in a child because lowering the hard limit cannot be undone without
  // privilege, and the parent still has tests to run.
  if (pid == 0) {
    // By default this signal kills the process; ignored, it lets the write fail with an error that
    // WriteDropFile can act on.
    signal(SIGXFSZ, SIG_IGN);
    // The old file has 14 lines of 3 bytes, 42 in all. The 37-character name replaces a single x
    // and brings it to 78, past the limit, while the old content still fits.
    rlimit limit{static_cast<rlim_t>(old_bytes.size()), static_cast<rlim_t>(old_bytes.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    DropLines lines = ReadDropFile(path);
    lines[5] = "A much longer player name than before";
    const int code = RunErrorCode([&] { WriteDropFile(path, lines); });
    // Status 100 stands for a write that raised no error, the one outcome the parent rejects.
    _exit(code == 0 ? 100 : code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(WEXITSTATUS(status), 100) << "the write should have failed";
  EXPECT_EQ(ReadFileBytes(path), old_bytes);
}

}  // namespace
