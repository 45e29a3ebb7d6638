/*
 * Runs the configuration reader, the player name records, the lottery tickets and the jackpot
 * against real files in a fresh TempDir. A test puts raw bytes on disk or lets the code under test
 * create them, then compares both the value returned and the bytes left behind, so the on-disk
 * format is pinned down as well as the results. Expected failures go through RunErrorCode, which
 * runs a lambda and gives the code of the RunError it threw, or 0 if it finished. Refused changes
 * are followed by a second look at the file, since they must leave it as it was. The lock tests
 * play a second node by holding a range through a handle of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "error.h"
#include "fault.h"
#include "file_io.h"
#include "jackpot_change.h"
#include "records.h"
#include "run_error.h"
#include "temp_dir.h"
#include "text.h"

namespace {

// Joins the values one to a line with CR LF endings. Nothing is quoted or escaped, so a comma
// inside a value reaches the reader as a separator, which the comma test below relies on.
std::string Cfg(std::vector<std::string> lines) {
  std::string bytes;
  for (auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(Config, ElevenFieldsKeptAsText) {
  TempDir dir;
  WriteFileBytes(dir / "VPH.CFG", Cfg({"C:\\LORD\\", "C:\\LORD\\VPH\\", "x", "100  ", "25", "05",
                                       "5", "1.5", " 1000", "-1", "*"}));
  // Opened in another letter case than it was written, so the lookup has to ignore case even where
  // the file system does not.
  Config c = ReadConfig(dir / "vph.cfg");
  EXPECT_EQ(c.host_dir, "C:/LORD/");
  EXPECT_EQ(c.data_dir, "C:/LORD/VPH/");
  EXPECT_EQ(c.ticket_price, "100  ");  // trailing blanks stay
  EXPECT_EQ(c.share[0], "25");
  EXPECT_EQ(c.share[1], "05");
  EXPECT_EQ(c.share[3], "1.5");
  EXPECT_EQ(c.reset_value, "1000");    // leading ones go
  EXPECT_EQ(c.limit, "-1");
  EXPECT_EQ(c.rollover_mode, "*");
}

// A directory written without its closing "/" still names the directory:
// the drawing's prizes must not go to "/bbs/lordmail0.DAT".
TEST(Config, DirectoriesEndInASlash) {
  struct Row {
    const char* written;
    const char* read;
  } rows[] = {{"/bbs/lord", "/bbs/lord/"}, {"/bbs/lord/", "/bbs/lord/"},
              {"C:\\LORD", "C:/LORD/"},     {"lord", "lord/"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    TempDir dir;
    WriteFileBytes(dir / "VPH.CFG",
                   Cfg({row.written, row.written, "x", "100", "1", "2", "3", "4", "5", "6", "*"}));
    Config c = ReadConfig(dir / "VPH.CFG");
    EXPECT_EQ(c.host_dir, row.read);
    EXPECT_EQ(c.data_dir, row.read);
  }
}

// The reader takes eleven values in sequence, whatever lines they stand on. Here "a,b" counts as
// two, so "100" slides into the first share, "6" into the roll-over mode, and the closing "*" is
// left unread.
TEST(Config, ACommaShiftsTheLaterValuesAndShortFilesFail) {
  TempDir dir;
  WriteFileBytes(dir / "VPH.CFG", Cfg({"/h/", "/d/", "a,b", "100", "1", "2", "3", "4", "5", "6", "*"}));
  Config c = ReadConfig(dir / "VPH.CFG");
  EXPECT_EQ(c.reserved, "a");
  EXPECT_EQ(c.ticket_price, "b");
  EXPECT_EQ(c.rollover_mode, "6");

  WriteFileBytes(dir / "VPH.CFG", Cfg({"/h/", "/d/", "x", "100"}));
  EXPECT_EQ(RunErrorCode([&] { ReadConfig(dir / "VPH.CFG"); }), kInputPastEnd);
  EXPECT_EQ(RunErrorCode([&] { ReadConfig(dir / "NONE.CFG"); }), kFileNotFound);
}

// Made in one write (a first visit once cost 150 locks and writes), the
// same bytes record by record.
TEST(PlayerFile, CreatedWith150NpcRecords) {
  TempDir dir;
  int writes = 0;
  // Returning 0 lets the write go ahead, so the hook only counts. It refers to the local counter
  // and stays installed until replaced, which is why it is cleared before the test goes on.
  SetFaultHook([&](FileChange change, const std::string& path) {
    if (change == FileChange::kWrite && path.find("PLAYER.VPH") != std::string::npos) ++writes;
    return 0;
  });
  CreatePlayerFile(dir / "PLAYER.VPH");
  SetFaultHook(nullptr);
  EXPECT_EQ(writes, 1);
  std::string bytes = ReadFileBytes(dir / "PLAYER.VPH");
  // A record is 22 bytes: the name padded with blanks to 20, then a 16-bit number, low byte first.
  // Record r starts at (r - 1) * 22 and in a new file holds the number r - 1, so record 53 starts
  // at byte 1144 and stores 52.
  ASSERT_EQ(bytes.size(), 150u * 22);
  for (int n = 0; n < 150; ++n) {
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(n) * 22, 22),
              PlayerRecordBytes(kNpcNameTable[static_cast<std::size_t>(n)], static_cast<std::int16_t>(n)));
  }
  EXPECT_EQ(bytes.substr(0, 22), std::string("Korg                ") + '\0' + '\0');
  EXPECT_EQ(bytes.substr(52 * 22, 22), std::string("Tam Orrel           ") + char(52) + '\0');
  EXPECT_EQ(bytes.substr(149 * 22, 22), std::string("Nesipion            ") + char(149) + '\0');
  // The table holds this name twice, so a name alone does not identify a record.
  EXPECT_EQ(kNpcNameTable[27], std::string("Merlin"));
  EXPECT_EQ(kNpcNameTable[38], std::string("Merlin"));
}

// A file another node made first is kept as it is; any other entry under the
// name is refused.
TEST(PlayerFile, CreatingKeepsAFileAlreadyThere) {
  TempDir dir;
  WriteFileBytes(dir / "player.vph", "theirs");
  EXPECT_NO_THROW(CreatePlayerFile(dir / "PLAYER.VPH"));
  EXPECT_EQ(ReadFileBytes(dir / "player.vph"), "theirs");
  // PathExists goes by the exact spelling, so this proves that no second file was made beside the
  // lower-case one.
  EXPECT_FALSE(PathExists(dir / "PLAYER.VPH"));
  ASSERT_EQ(mkdir((dir / "OTHER/").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "OTHER/PLAYER.VPH").c_str(), 0755), 0);
  EXPECT_EQ(RunErrorCode([&] { CreatePlayerFile(dir / "OTHER/PLAYER.VPH"); }), kFileAlreadyExists);
}

TEST(PlayerFile, RecordsAreWrittenAndReadInPlace) {
  TempDir dir;
  std::string path = dir / "PLAYER.VPH";
  CreatePlayerFile(path);
  WritePlayerRecord(path, 8, "A Name Much Longer Than Twenty", 7);
  WritePlayerRecord(path, 300, "Far Away", 299);  // behind record 150
  std::string bytes = ReadFileBytes(path);
  // The name is cut at 20 characters so that it cannot run into the number behind it.
  EXPECT_EQ(bytes.substr(7 * 22, 22), std::string("A Name Much Longer T") + char(7) + '\0');
  EXPECT_EQ(bytes.size(), 300u * 22);
  EXPECT_EQ(bytes.substr(299 * 22 + 20, 2), std::string("\x2b\x01", 2));  // 299 low byte first
  EXPECT_EQ(ReadPlayerName(path, 8), "A Name Much Longer T");
  EXPECT_EQ(ReadPlayerName(path, 53), "Tam Orrel           ");
  EXPECT_EQ(ReadPlayerName(path, 300), "Far Away            ");
  // Record numbers start at 1; zero and negative ones are refused before they could become an
  // offset ahead of the file's start.
  EXPECT_EQ(RunErrorCode([&] { WritePlayerRecord(path, 0, "x", -1); }), kBadRecordNumber);
  EXPECT_EQ(RunErrorCode([&] { ReadPlayerName(path, -4); }), kBadRecordNumber);
}

TEST(PlayerFile, AMissingFileOrRecordGivesTheBuiltInNameAndCreatesNothing) {
  TempDir dir;
  std::string path = dir / "PLAYER.VPH";
  // The built-in name comes back without padding, while a name stored in the file keeps its blanks
  // up to 20 characters. Callers can meet either form.
  EXPECT_EQ(ReadPlayerName(path, 53), "Tam Orrel");
  EXPECT_FALSE(PathExists(path));
  WritePlayerRecord(path, 10, "Late Comer", 9);  // records 1-9 are a hole
  // The file is now 220 bytes long. Record 1 lies in the hole and reads as zero bytes, record 150
  // lies past the end, and both fall back to the table; 151 has no table entry and gives an empty
  // name.
  EXPECT_EQ(ReadPlayerName(path, 1), "Korg");
  EXPECT_EQ(ReadPlayerName(path, 10), "Late Comer          ");
  EXPECT_EQ(ReadPlayerName(path, 150), "Nesipion");
  EXPECT_EQ(ReadPlayerName(path, 151), "");
}

TEST(PlayerFile, ALockedRecordIsError70) {
  TempDir dir;
  std::string path = dir / "PLAYER.VPH";
  CreatePlayerFile(path);
  FileHandle node = OpenFile(path, OpenMode::kRecordShared);
  // Covers bytes 88 to 109, which is record 5 alone; record 6 starts at byte 110 and stays
  // readable. The lock is held in this same process and still blocks the calls below, so it must
  // belong to the open handle, not to the process.
  LockRange(node, 4 * 22, 22, true);
  EXPECT_EQ(RunErrorCode([&] { ReadPlayerName(path, 5); }), kPermissionDenied);
  EXPECT_EQ(RunErrorCode([&] { WritePlayerRecord(path, 5, "x", 4); }), kPermissionDenied);
  EXPECT_EQ(ReadPlayerName(path, 6), "Krynn               ");
}

TEST(Tickets, WrittenAsLinesAndReadAsSixValues) {
  TempDir dir;
  WriteTicket(dir / TicketName(0), {" 3", " 7", " 0", " 1", " 9", " 4"});
  EXPECT_EQ(TicketName(0), "TICKET.0");
  EXPECT_EQ(TicketName(149), "TICKET.149");
  EXPECT_EQ(ReadFileBytes(dir / "TICKET.0"), " 3\r\n 7\r\n 0\r\n 1\r\n 9\r\n 4\r\n");
  EXPECT_EQ(ReadTicket(dir / "ticket.0"), (std::array<std::int16_t, 6>{3, 7, 0, 1, 9, 4}));

  struct Row {
    const char* name;
    std::string bytes;
    std::array<std::int16_t, 6> numbers;
    // 0 means the ticket reads without an error. Values must fit 16 bits, so 40000 fails against
    // the ceiling of 32767, whereas letters quietly become 0.
    int error;
  } rows[] = {
      {"typed digits", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", {1, 2, 3, 4, 5, 6}, 0},
      {"letters are 0", "a\r\n2\r\nZ\r\n4\r\n5\r\n?\r\n", {0, 2, 0, 4, 5, 0}, 0},
      {"only six read", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", {1, 2, 3, 4, 5, 6}, 0},
      {"five fields", "1\r\n2\r\n3\r\n4\r\n5\r\n", {}, kInputPastEnd},
      {"16-bit overflow", "1\r\n40000\r\n3\r\n4\r\n5\r\n6\r\n", {}, kOverflow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir / "TICKET.1", row.bytes);
    std::array<std::int16_t, 6> numbers{};
    int code = RunErrorCode([&] { numbers = ReadTicket(dir / "TICKET.1"); });
    EXPECT_EQ(code, row.error);
    if (row.error == 0) {
      EXPECT_EQ(numbers, row.numbers);
    }
  }
}

TEST(Jackpot, ReadWriteAndUpdate) {
  TempDir dir;
  std::string path = dir / "GP.DAT";
  EXPECT_EQ(RunErrorCode([&] { ReadJackpot(path); }), kFileNotFound);
  // A sale does not start a jackpot of its own: without the file it fails and creates none.
  EXPECT_EQ(RunErrorCode([&] { AddToJackpot(path, "100"); }), kFileNotFound);
  EXPECT_FALSE(PathExists(path));
  WriteFileBytes(path, "");
  EXPECT_EQ(RunErrorCode([&] { ReadJackpot(path); }), kInputPastEnd);

  WriteFileBytes(path, " 2000\r\n");
  EXPECT_EQ(AddToJackpot(path, "100"), 2100);
  EXPECT_EQ(ReadFileBytes(path), " 2100\r\n");
  EXPECT_EQ(AddToJackpot(path, "0.5"), 2100);  // 2100.5 rounds to even
  EXPECT_EQ(ReadJackpot(path), "2100");

  WriteJackpot(path, "5");  // shorter than before: cut to its new length
  // Without the cut, the old " 2100" line would leave "00" and its line end behind the new "5".
  EXPECT_EQ(ReadFileBytes(path), "5\r\n");

  WriteFileBytes(path, " 2147483600\r\n");
  // 2147483600 + 100 is 2147483700, past the 32-bit ceiling of 2147483647.
  EXPECT_EQ(RunErrorCode([&] { AddToJackpot(path, "100"); }), kOverflow);
  EXPECT_EQ(ReadFileBytes(path), " 2147483600\r\n");  // a failed change writes nothing
}

TEST(Jackpot, OnlyAWholeNumberFrom0To2147483647IsAJackpot) {
  TempDir dir;
  const std::string path = dir / "GP.DAT";
  struct Row {
    const char* name;
    std::string bytes;
    std::int32_t value;
    int error;
    // Defaults to the read error, since a jackpot that can't be read can't be added to. Only the
    // ceiling row differs: 2147483647 reads well, but 100 more overflows.
    int sale_error = error;  // of a sale of 100 on top
  } rows[] = {
      {"number text", " 800\r\n", 800, 0},
      {"line 9 as read", "500\r\n", 500, 0},
      {"zero", " 0\r\n", 0, 0},
      {"the 32-bit ceiling", " 2147483647\r\n", 2147483647, 0, kOverflow},
      {"leading zeros", "000123\r\n", 123, 0},
      {"zero-padded past ten digits", " 000000000001000\r\n", 1000, 0},
      {"blanks after", " 800  \r\n", 800, 0},
      {"without a line end", " 800", 800, 0},
      {"letters", "abc\r\n", 0, kTypeMismatch},
      {"grouped", " 1,000\r\n", 0, kTypeMismatch},
      {"negative", "-500\r\n", 0, kTypeMismatch},
      {"fraction", " 12.5\r\n", 0, kTypeMismatch},
      {"digits then text", " 800x\r\n", 0, kTypeMismatch},
      {"quoted", "\"800\"\r\n", 0, kTypeMismatch},
      {"one past the ceiling", " 2147483648\r\n", 0, kOverflow},
      {"far beyond", " 99999999999\r\n", 0, kOverflow},
      {"empty", "", 0, kInputPastEnd},
      {"blank line", "   \r\n800\r\n", 0, kInputPastEnd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, row.bytes);
    std::int32_t value = -1;
    try {
      value = ReadJackpotValue(path);
      EXPECT_EQ(row.error, 0);
      EXPECT_EQ(value, row.value);
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, row.error);
      EXPECT_NE(error.where.find(path), std::string::npos) << "names the file: " << error.where;
      // An empty file or blank line has no text to quote. For the other errors the message must
      // hold the first line as it stands in the file, less its trailing blanks, such as " 1,000".
      if (row.error != kInputPastEnd) {
        EXPECT_NE(error.where.find(TrimRight(row.bytes.substr(0, row.bytes.find('\r')))),
                  std::string::npos) << "names the text: " << error.where;
      }
    }
    // The sale takes the same jackpot or refuses it, writing nothing.
    int sale = RunErrorCode([&] { AddToJackpot(path, "100"); });
    EXPECT_EQ(sale, row.sale_error);
    if (row.sale_error != 0) {
      EXPECT_EQ(ReadFileBytes(path), row.bytes);
    }
  }
  WriteFileBytes(path, " 800\r\n");
  // 800 - 900 would be -100, which the reader itself would refuse afterwards.
  EXPECT_EQ(RunErrorCode([&] { AddToJackpot(path, "-900"); }), kTypeMismatch)
      << "a sale never leaves a jackpot below 0";
  EXPECT_EQ(ReadFileBytes(path), " 800\r\n");
}

TEST(Jackpot, LocksMakeReadersAndWritersWait) {
  TempDir dir;
  std::string path = dir / "GP.DAT";
  WriteFileBytes(path, " 800\r\n");
  FileHandle sale = OpenFile(path, OpenMode::kUpdate);
  // The last argument asks for an exclusive lock, which shuts out readers too. The calls below end
  // in kPermissionDenied while it is held, and the file keeps its bytes.
  LockRange(sale, 0, 0, true);  // a sale in progress on another node
  EXPECT_EQ(RunErrorCode([&] { ReadJackpot(path); }), kPermissionDenied);
  EXPECT_EQ(RunErrorCode([&] { WriteJackpot(path, "1"); }), kPermissionDenied);
  EXPECT_EQ(RunErrorCode([&] { AddToJackpot(path, "1"); }), kPermissionDenied);
  EXPECT_EQ(ReadFileBytes(path), " 800\r\n");
  UnlockRange(sale, 0, 0);
  LockRange(sale, 0, 0, false);  // a reader: others may read, nobody may write
  EXPECT_EQ(ReadJackpot(path), "800");
  EXPECT_EQ(RunErrorCode([&] { AddToJackpot(path, "1"); }), kPermissionDenied);
}

}  // namespace
