// The readers of the files others may write in the shared directories, each
// given the fuzzer's bytes as the file: VPH.CFG, the drop file, a ticket,
// GP.DAT, a sale's journal, the drawing's journal and DOUBTS.VPH.  A reader
// may refuse the file with a run-time error; it never crashes, and reading a
// journal line by line gives what parsing its bytes gives.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "books/doubts.h"
#include "books/draw_journal.h"
#include "books/journal_file.h"
#include "drop_file.h"
#include "error.h"
#include "file_io.h"
#include "records.h"
#include "sale_journal.h"

namespace {

std::string g_dir;  // a directory of the fuzzer's own, made once

template <class ReadFn>
void Try(ReadFn&& read) {
  try {
    read();
  } catch (const RunError&) {
  }
}

void Write(const std::string& path, const std::string& bytes) {
  FileHandle file = OpenFile(path, OpenMode::kWrite);
  WriteAt(file, 0, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vph-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_dir = pattern + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = g_dir + "FILE";
  Write(path, bytes);
  Try([&] { ReadConfig(path); });
  Try([&] { ReadDropFile(path); });
  Try([&] { ReadTicket(path); });
  Try([&] { ReadJackpotValue(path); });
  Try([&] {
    SaleJournal journal;
    off_t end = 0;
    ReadSaleJournal(bytes, 5, journal, end);
  });
  Try([&] { ParseDrawJournal(bytes); });
  Try([&] { DrawJournalDamage(bytes); });
  Try([&] {
    FileHandle file = OpenFile(path, OpenMode::kReadShared);
    const JournalText read = ReadJournal(PosixEnv(), file, DrawJournalForm(), kReadLimit);
    const JournalText parsed = ParseJournal(bytes, DrawJournalForm());
    if (read.end != parsed.end || read.damage != parsed.damage || read.entries.size() != parsed.entries.size())
      std::abort();
  });
  Write(g_dir + kDoubtsFile, bytes);
  Try([&] { OutstandingDoubts(PosixEnv(), g_dir); });
  return 0;
}
