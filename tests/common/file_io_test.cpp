#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "fault.h"
#include "file_io.h"
#include "run_error.h"
#include "temp_dir.h"

namespace {

TEST(Fexist, MatchesExactlyOneOrdinaryFile) {
  TempDir dir;
  WriteFileBytes(dir / "TICKET.5", "x");
  WriteFileBytes(dir / "TICKET.7", "x");
  WriteFileBytes(dir / "gp.dat", "x");
  WriteFileBytes(dir / ".hidden", "x");
  WriteFileBytes(dir / "NOEXT", "x");
  mkdir((dir / "SUBDIR").c_str(), 0755);
  mkdir((dir / "only").c_str(), 0755);
  WriteFileBytes(dir / "only/ONE.TXT", "x");

  // A trailing slash, as in "only/", asks about the files inside that directory: one file gives 1.
  // The empty name likewise leaves the test directory itself, which holds several, and gives 0.
  // Directories and the dot file do not count, and "NOEXT.*" also matches a name without an
  // extension.
  struct Row {
    const char* name;
    int expected;
  } rows[] = {
      {"TICKET.5", 1},    {"ticket.5", 1},  {"Ticket.5", 1},   {"GP.DAT", 1},
      {"TICKET.6", 0},    {"TICKET.*", 0},  // two matches
      {"TICKET.?", 0},    {"*.DAT", 1},     {"G?.DAT", 1},     {"SUBDIR", 0},
      {".hidden", 0},     {"*.*", 0},       {"NOEXT.*", 1},    {"only/", 1},
      {"ONLY/one.txt", 1}, {"nowhere/x", 0}, {"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FEXIST(dir.path() + row.name), row.expected);
  }
}

TEST(ResolveName, FindsEachComponentWithoutRegardToCase) {
  TempDir dir;
  mkdir((dir / "Data").c_str(), 0755);
  WriteFileBytes(dir / "Data/Player.VPH", "x");
  EXPECT_EQ(ResolveName(dir / "DATA/PLAYER.vph"), dir / "Data/Player.VPH");
  EXPECT_EQ(ResolveName(dir / "data/new.file"), dir / "Data/new.file");  // created as spelt
  // With a directory missing there is nothing to match against, and the name comes back unchanged.
  EXPECT_EQ(ResolveName(dir / "none/x"), dir / "none/x");
  // An exact spelling wins over a case variant.
  WriteFileBytes(dir / "Data/PLAYER.VPH", "y");
  EXPECT_EQ(ResolveName(dir / "Data/PLAYER.VPH"), dir / "Data/PLAYER.VPH");
  // Without one, of several variants the smallest spelling in byte order is
  // taken, whatever order the directory lists them in.
  for (const char* name : {"tICKET.5", "TickeT.5", "Ticket.5", "ticket.5"}) {
    WriteFileBytes(dir / ("Data/" + std::string(name)), name);
  }
  // Upper case sorts before lower case in bytes, so "TickeT.5" beats "Ticket.5" at the sixth
  // letter, and both beat the two names starting with "t".
  EXPECT_EQ(ResolveName(dir / "Data/TICKET.5"), dir / "Data/TickeT.5");
  // The exact spelling is taken although it is the last of the four in byte order.
  EXPECT_EQ(ResolveName(dir / "Data/ticket.5"), dir / "Data/ticket.5");
}

TEST(OpenFile, ModesAndErrorCodes) {
  TempDir dir;
  // A missing file in an existing directory and a missing directory give different codes; kUpdate
  // does not create the file either.
  EXPECT_EQ(RunErrorCode([&] { OpenFile(dir / "missing", OpenMode::kRead); }), kFileNotFound);
  EXPECT_EQ(RunErrorCode([&] { OpenFile(dir / "no/such/file", OpenMode::kReadShared); }), kPathNotFound);
  EXPECT_EQ(RunErrorCode([&] { OpenFile(dir / "no/such/file", OpenMode::kWrite); }), kPathNotFound);
  EXPECT_EQ(RunErrorCode([&] { OpenFile(dir / "missing", OpenMode::kUpdate); }), kFileNotFound);
  EXPECT_EQ(RunErrorCode([&] { OpenFile(dir.path(), OpenMode::kRead); }), kPathFileAccess);

  WriteFileBytes(dir / "Mixed.Txt", "old contents");
  {
    // The inner block closes the handle before the file is read back.
    FileHandle f = OpenFile(dir / "MIXED.TXT", OpenMode::kWrite);  // the existing file, emptied
    WriteAt(f, 0, "new");
  }
  EXPECT_EQ(ReadFileBytes(dir / "Mixed.Txt"), "new");
  // PathExists goes by the exact spelling, so this proves that no second file was made beside
  // Mixed.Txt.
  EXPECT_FALSE(PathExists(dir / "MIXED.TXT"));
  {
    FileHandle f = OpenFile(dir / "mixed.txt", OpenMode::kAppend);
    AppendBytes(f, "er");
  }
  EXPECT_EQ(ReadFileBytes(dir / "Mixed.Txt"), "newer");
  { FileHandle f = OpenFile(dir / "created", OpenMode::kBytesReadOnly); }
  // Unlike kRead above, this mode creates a missing file, empty, even though it is for reading.
  EXPECT_EQ(ReadFileBytes(dir / "created"), "");
}

// The text of the run-time error a statement raises, "" when none.
std::string RunErrorText(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const RunError& error) {
    return error.what();
  }
  return "";
}

constexpr OpenMode kEveryMode[] = {OpenMode::kRead,          OpenMode::kReadShared,   OpenMode::kWrite,
                                   OpenMode::kWriteShared,   OpenMode::kAppend,       OpenMode::kRecordShared,
                                   OpenMode::kBytesShared,   OpenMode::kBytesReadOnly, OpenMode::kBytes,
                                   OpenMode::kUpdate};

bool Writes(OpenMode mode) {
  return mode != OpenMode::kRead && mode != OpenMode::kReadShared && mode != OpenMode::kBytesReadOnly;
}

// Whatever is planted under a name, in every mode: the open is refused with
// error 75 naming the file and what stands there, never waits (a named pipe
// without a writer), and nothing is made, emptied or written where it leads.
TEST(OpenFile, NoPlantedEntryIsOpenedInAnyMode) {
  TempDir dir, outside;
  WriteFileBytes(outside / "victim", "kept");
  mkdir((outside / "directory").c_str(), 0755);
  struct Row {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* why;
    bool writes_only;  // refused only where the open would write
  };
  const Row rows[] = {
      {"a link to a file", [&](const std::string& at) { symlink((outside / "victim").c_str(), at.c_str()); },
       ": a symbolic link, which no program of the add-on opens", false},
      {"a dangling link", [&](const std::string& at) { symlink((outside / "nowhere").c_str(), at.c_str()); },
       ": a symbolic link, which no program of the add-on opens", false},
      {"a link to a directory", [&](const std::string& at) { symlink((outside / "directory").c_str(), at.c_str()); },
       ": a symbolic link, which no program of the add-on opens", false},
      {"a named pipe", [&](const std::string& at) { mkfifo(at.c_str(), 0666); }, ": a named pipe", false},
      {"a hard link", [&](const std::string& at) { link((outside / "victim").c_str(), at.c_str()); },
       ": a file of 2 names (a hard link), which no program of the add-on opens", true},
  };
  for (const Row& row : rows) {
    for (OpenMode mode : kEveryMode) {
      SCOPED_TRACE(std::string(row.name) + ", mode " + std::to_string(static_cast<int>(mode)));
      const std::string at = dir / "GP.DAT";
      unlink(at.c_str());
      row.plant(at);
      const std::string text = RunErrorText([&] {
        FileHandle f = OpenFile(dir / "gp.dat", mode);  // found without regard to case
        if (Writes(mode)) WriteAt(f, 0, "written");
      });
      if (row.writes_only && !Writes(mode)) {
        EXPECT_EQ(text, "");
      } else {
        EXPECT_EQ(text.rfind("Path/File access error (" + dir / "gp.dat" + row.why, 0), 0u) << text;
      }
      EXPECT_EQ(ReadFileBytes(outside / "victim"), "kept");
      EXPECT_FALSE(PathExists(outside / "nowhere"));
      EXPECT_TRUE(std::filesystem::is_empty(outside / "directory"));
    }
  }
  unlink((dir / "GP.DAT").c_str());
  // A sysop's own link is followed where the caller allows it.
  symlink((outside / "victim").c_str(), (dir / "VPH.CFG").c_str());
  FileHandle config = OpenFile(dir / "VPH.CFG", OpenMode::kReadShared, LinksFollowed::kYes);
  EXPECT_EQ(ReadAll(config), "kept");
}

// A file is read up to the largest size its form can have: one larger is
// refused before anything is read, naming the file and its size; so is a
// rewrite that would have to keep more of it than that.
TEST(OpenFile, AFileLargerThanItsFormIsRefusedUnread) {
  TempDir dir;
  const std::string path = dir / "GP.DAT";
  WriteFileBytes(path, std::string(4097, '1'));
  FileHandle file = OpenFile(path, OpenMode::kBytes);
  EXPECT_EQ(ReadAll(file, 4097), std::string(4097, '1'));
  EXPECT_EQ(RunErrorText([&] { ReadAll(file, 4096); }),
            "Out of memory (" + path + " is 4097 bytes, more than such a file can hold (4096): not read)");
  // Sparse, so the test costs no disk: a gigabyte behind the first bytes.
  TruncateTo(file, off_t{1} << 30);
  EXPECT_EQ(RunErrorCode([&] { ReadAll(file); }), kOutOfMemory);
  EXPECT_EQ(RunErrorCode([&] { RewriteInPlace(file, 0, [&] { WriteAt(file, 0, "1\r\n"); }, 3, 4096); }),
            kOutOfMemory);
  EXPECT_EQ(FileLength(file), off_t{1} << 30);
  // A record written in place keeps only the record's old bytes.
  RewriteInPlace(file, 22, [&] { WriteAt(file, 22, std::string(22, 'r')); }, -1, 22);
  EXPECT_EQ(ReadAt(file, 22, 23), std::string(22, 'r') + '1');
}

// Within a step a directory is listed once: names there as spelt are found
// afresh, other spellings come from the step's one listing; after the step
// the next lookup lists anew.
TEST(ResolveName, AStepListsADirectoryOnceAndFindsNamesAsSpeltAfresh) {
  TempDir dir;
  WriteFileBytes(dir / "Ticket.5", "x");
  {
    const OneListingPerStep step;
    EXPECT_EQ(FEXIST(dir / "TICKET.5"), 1);
    EXPECT_EQ(ResolveName(dir / "TICKET.5"), dir / "Ticket.5");
    WriteFileBytes(dir / "SALE.5", "x");
    EXPECT_TRUE(NameTaken(dir / "SALE.5"));
    EXPECT_EQ(OpenFile(dir / "SALE.5", OpenMode::kRead).path(), dir / "SALE.5");
    WriteFileBytes(dir / "gp.dat", "x");
    EXPECT_EQ(ResolveName(dir / "GP.DAT"), dir / "GP.DAT");  // not in the step's listing
  }
  EXPECT_EQ(ResolveName(dir / "GP.DAT"), dir / "gp.dat");
  EXPECT_EQ(ReadAll(OpenFile(dir / "gP.dAt", OpenMode::kRead)), "x");
}

TEST(Locks, ConflictsBetweenTwoOpensAreError70) {
  TempDir dir;
  WriteFileBytes(dir / "GP.DAT", " 100\r\n");
  // Both handles belong to this one process and still conflict: a lock belongs to the open, not to
  // the process. Other tests rely on this to play a second node.
  FileHandle holder = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
  FileHandle other = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);

  LockRange(holder, 0, 0, true);
  EXPECT_EQ(RunErrorCode([&] { LockRange(other, 0, 0, false); }), kPermissionDenied);
  EXPECT_EQ(RunErrorCode([&] { LockRange(other, 0, 0, true); }), kPermissionDenied);
  UnlockRange(holder, 0, 0);
  LockRange(other, 0, 0, false);
  LockRange(holder, 0, 0, false);  // two readers share
  // A shared lock cannot be made exclusive while another open shares the range.
  EXPECT_EQ(RunErrorCode([&] { LockRange(holder, 0, 0, true); }), kPermissionDenied);
  UnlockRange(other, 0, 0);
  UnlockRange(holder, 0, 0);

  // Record locks only conflict where they overlap.
  LockRange(holder, 22, 22, true);
  // Bytes 0 to 21 end just before the holder's 22 to 43. The next request, 30 to 51, overlaps them
  // in 30 to 43 and is refused.
  LockRange(other, 0, 22, true);
  EXPECT_EQ(RunErrorCode([&] { LockRange(other, 30, 22, true); }), kPermissionDenied);
  holder.Close();  // the close releases what it held
  LockRange(other, 30, 22, true);
}

// The waiting lock sleeps in the kernel's queue of the lock: another
// process's holder sees the waiter queued in /proc/locks (a "->" line on the
// file's inode) before it lets go, and the waiter then holds the lock.
bool WaiterQueued(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string tail = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
  }
  return false;
}

TEST(Locks, AWaiterSleepsInTheLocksQueueUntilTheHolderLetsGo) {
  TempDir dir;
  WriteFileBytes(dir / "GP.DAT", " 100\r\n");
  struct stat info {};
  ASSERT_EQ(stat((dir / "GP.DAT").c_str(), &info), 0);
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    FileHandle file = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
    LockRange(file, 0, 0, true);
    if (write(held[1], "h", 1) != 1) _exit(1);
    // Let go once the parent waits in the queue (or after ten seconds).
    bool queued = false;
    for (int i = 0; i < 10000 && !queued; ++i) {
      queued = WaiterQueued(info.st_ino);
      if (!queued) usleep(1000);
    }
    const char seen = queued ? 'q' : 'n';
    if (write(done[1], &seen, 1) != 1) _exit(1);
    _exit(0);  // the exit lets go of the lock
  }
  ASSERT_GT(holder, 0);
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  FileHandle file = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
  EXPECT_TRUE(WaitForLockRange(file, 0, 0, true, 60000));
  ASSERT_EQ(read(done[0], &c, 1), 1);
  EXPECT_EQ(c, 'q') << "the waiter was never queued in the kernel";
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(status, 0);
  // Held now: another open conflicts.
  FileHandle other = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
  EXPECT_EQ(RunErrorCode([&] { LockRange(other, 0, 0, false); }), kPermissionDenied);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

// A lock still held when the wait's time runs out is reported as held, and
// the wait leaves no timer behind that could end a later wait or call early.
TEST(Locks, ALockHeldPastTheWaitIsReportedHeld) {
  TempDir dir;
  WriteFileBytes(dir / "GP.DAT", " 100\r\n");
  FileHandle holder = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
  FileHandle other = OpenFile(dir / "GP.DAT", OpenMode::kBytesShared);
  LockRange(holder, 0, 0, false);
  EXPECT_TRUE(WaitForLockRange(other, 0, 0, false, 20));  // readers share, no wait
  UnlockRange(other, 0, 0);
  EXPECT_FALSE(WaitForLockRange(other, 0, 0, true, 20));
  EXPECT_FALSE(WaitForLockRange(other, 0, 0, true, 0));
  EXPECT_EQ(usleep(50000), 0) << "a timer of the wait went off after it";
  UnlockRange(holder, 0, 0);
  EXPECT_TRUE(WaitForLockRange(other, 0, 0, true, 20));
}

TEST(ProgramDir, IsTheExecutablesDirectory) {
  std::string dir = DoorProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  char self[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // rfind with position 0 tries only the start, which makes this a prefix test.
  EXPECT_EQ(std::string(self, n).rfind(dir, 0), 0u);
  // No slash gives an empty prefix, so prefix plus file name still names a file in the current
  // directory.
  EXPECT_EQ(DirectoryOf("VPH"), "");
  EXPECT_EQ(DirectoryOf("/bbs/lord/VPH"), "/bbs/lord/");
  EXPECT_EQ(DirPrefix("C:\\LORD\\"), "C:/LORD/");
}

TEST(DeleteFile, FindsTheFileWithoutRegardToCaseAndReportsAMissingOne) {
  TempDir dir;
  WriteFileBytes(dir / "ticket.4", "x");
  DeleteFile(dir / "TICKET.4");
  EXPECT_FALSE(PathExists(dir / "ticket.4"));
  // The file is gone by now; deleting it again is an error, not a silent success.
  EXPECT_EQ(RunErrorCode([&] { DeleteFile(dir / "TICKET.4"); }), kFileNotFound);
}

}  // namespace

namespace {

// A new file made only where no name stands, and a delete that a name gone
// already does not fail; both ask the fault seam first.
TEST(NewFiles, CreatedOnceDeletedOnceEachThroughTheFaultSeam) {
  TempDir dir;
  const std::string path = dir / "SALE.5";
  std::vector<std::pair<FileChange, std::string>> asked;
  SetFaultHook([&](FileChange change, const std::string& name) {
    asked.emplace_back(change, name);
    return 0;
  });
  FileHandle made;
  EXPECT_TRUE(CreateNewFile(path, made));
  EXPECT_EQ(made.path(), path);
  WriteAt(made, 0, "SALE");
  made.Close();
  FileHandle again;
  EXPECT_FALSE(CreateNewFile(dir / "sale.5", again)) << "the name in any case is taken";
  EXPECT_EQ(ReadFileBytes(path), "SALE") << "left as it was";
  EXPECT_TRUE(DeleteFileIfThere(path));
  EXPECT_FALSE(DeleteFileIfThere(path));
  EXPECT_FALSE(PathExists(path));
  SetFaultHook([](FileChange change, const std::string&) { return change == FileChange::kWrite ? ENOSPC : 0; });
  FileHandle refused;
  EXPECT_EQ(RunErrorCode([&] { CreateNewFile(path, refused); }), kDiskFull);
  EXPECT_FALSE(PathExists(path)) << "nothing made";
  SetFaultHook(nullptr);
  const std::vector<std::pair<FileChange, std::string>> expected = {
      {FileChange::kWrite, path}, {FileChange::kWrite, path}, {FileChange::kWrite, path},
      {FileChange::kDelete, path}, {FileChange::kDelete, path}};
  std::vector<std::pair<FileChange, std::string>> creations_and_deletes;
  for (const auto& change : asked) {
    if (change.first == FileChange::kWrite || change.first == FileChange::kDelete) {
      creations_and_deletes.push_back(change);
    }
  }
  EXPECT_EQ(creations_and_deletes, expected);
}

}  // namespace
