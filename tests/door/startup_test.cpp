// The door's start-up tables, built from a drop file: the caller name in
// proper case, the graphics text and its tag in the status banner, and the
// texts and options the door layer is handed.
#include <gtest/gtest.h>

#include <string>

#include "fault.h"
#include "file_io.h"
#include "records.h"
#include "startup.h"
#include "state.h"
#include "temp_dir.h"
#include "vph_run.h"

namespace {

TEST(VphStartup, GraphicsTextAndBannerTagsFollowDropLine2) {
  struct Row {
    const char* line2;
    const char* graphics;
    const char* tag;  // columns 66 to 72 of message 24
  } rows[] = {
      {"3", "1", " (ANSI)"}, {" ", "0", "(ASCII)"}, {"1", "", "       "},
      {"0", "", "       "},  {"", "", "       "},    {"33", "", "       "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("line 2 \"") + row.line2 + "\"");
    ResetBoothVisit();
    g_visit.drop = SampleDrop("5");
    g_visit.drop[1] = row.line2;
    DeriveCallerSettings();
    EXPECT_EQ(g_visit.graphics, row.graphics);
    const DoorMessages m = BuildMessages(0);
    ASSERT_EQ(m[23].size(), 80u);
    EXPECT_EQ(m[23].substr(65, 7), row.tag);
    EXPECT_EQ(m[23].substr(73, 6), " (DOS)");
    EXPECT_EQ(m[33], row.graphics);
  }
}

TEST(VphStartup, MessagesAndOptionsFromTheDropFile) {
  ResetBoothVisit();
  g_visit.drop = SampleDrop("5");
  g_visit.drop[6] = "mary-jo";
  g_visit.drop[7] = "o'neil jr.smith";
  g_visit.drop[11] = "fossil";  // not the upper-case word: the direct port
  DeriveCallerSettings();
  EXPECT_EQ(g_visit.caller_name, "Mary-Jo O'Neil Jr.Smith");
  EXPECT_EQ(g_visit.link_mode, 1);
  const DoorMessages m = BuildMessages(0);
  EXPECT_EQ(m[2], "\r\nHello Mary-Jo O'Neil Jr.Smith, this is the Sysop.\r\n");
  EXPECT_EQ(m[19], "More Y/n? ");
  EXPECT_EQ(m[22], std::string(12, '\b'));
  EXPECT_EQ(m[29], "Mary-Jo O'Neil Jr.Smith");
  EXPECT_EQ(m[30], "Lord IGM");
  EXPECT_EQ(m[31], "38400,N,8,1");
  EXPECT_EQ(m[32], "1");
  EXPECT_EQ(m[34], "30");
  EXPECT_EQ(m[35], "Local Mode");
  EXPECT_EQ(m[36], " min. ");
  const DoorOptions o = BuildOptions();
  EXPECT_EQ(o, (DoorOptions{55, 15, 120, 18, 72, 23, 1, 27, 1, 0, 5, 1, 120, 1, 0, 0, 1, 42, 1, 1}));
  EXPECT_EQ(o[kOptionStatusColour - 1], 27);
  EXPECT_EQ(o[kOptionWindowRows - 1], 23);
  EXPECT_EQ(o[kOptionInactivitySeconds - 1], 120);
  g_visit.drop[11] = "FOSSIL";
  DeriveCallerSettings();
  EXPECT_EQ(g_visit.link_mode, 0);
}

// First visits on two nodes (two machines on one shared directory, where a
// file system can be slow) at the same moment: the other node makes
// PLAYER.VPH, whole, just before this one would, and still holds it locked.
// Start-up goes on with that file, neither waiting for the lock nor failing
// on it before the door has said a word.
TEST(VphStartup, APlayerFileTheOtherNodeIsMakingIsTakenAsItIs) {
  TempDir data;
  ResetBoothVisit();
  g_visit.config.data_dir = data.path();
  const std::string path = data / kPlayerFile;
  std::string theirs;
  for (int n = 0; n < kNpcCount; ++n) theirs += PlayerRecordBytes(kNpcNameTable[n], static_cast<std::int16_t>(n));
  theirs.replace(5 * 22, 22, PlayerRecordBytes("Their Player", 5));
  FileHandle other_node;
  bool made = false;
  SetFaultHook([&](FileChange change, const std::string& name) {
    const bool ours = change == FileChange::kOpen || change == FileChange::kLink;
    if (made || !ours || name.find(kPlayerFile) == std::string::npos) return 0;
    made = true;
    WriteFileBytes(path, theirs);
    other_node = OpenFile(path, OpenMode::kRecordShared);
    LockRange(other_node, 0, 0, true);
    return 0;
  });
  EXPECT_NO_THROW(EnsurePlayerFile());
  SetFaultHook(nullptr);
  EXPECT_TRUE(made);
  EXPECT_EQ(ReadFileBytes(path), theirs);
}

}  // namespace
