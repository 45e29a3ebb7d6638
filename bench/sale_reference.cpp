// The least a sale can cost: the writes and flushes of one ticket's sale,
// in the order VPH makes them and every one of them, with no lock taken and
// nothing read but GP.DAT.  sale_reference DATA_DIR HOST_DIR PLAYER prints
// "ready", waits for one byte on standard input (the key that starts the
// sale), does the sale's work and prints "sold" and the processor time the
// work took, in microseconds: the cost of the sale's flushes, all but alone.
// The flushes are VPH's: the journal after each of its lines (TICKET
// included), the data directory after the journal is made, after the ticket
// takes its name and after the journal is removed, and the host directory
// when the player's mailbox is new.  Many copies started at once on one
// installation show what the disk allows many buyers, beside VPH doing the
// same with its locks (bench/buyers_bench.cpp).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void Write(int fd, const std::string& bytes, off_t at, const std::string& what) {
  if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) Fail(what);
}

void Sync(int fd, const std::string& what) {
  if (fsync(fd) != 0) Fail(what);
}

void SyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(dir);
  Sync(fd, dir);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sale_reference DATA_DIR HOST_DIR PLAYER\n");
    return 2;
  }
  const std::string data = argv[1], host = argv[2], player = argv[3];
  std::printf("ready\n");
  std::fflush(stdout);
  char go = 0;
  if (read(0, &go, 1) != 1) return 1;
  timespec cpu_start{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);

  // The journal, made with its room, and its name on the disk.
  const std::string journal_path = data + "SALE." + player;
  const int journal = open(journal_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (journal < 0) Fail(journal_path);
  std::string first = "SALE 2 " + player + " 100\r\n";
  off_t end = static_cast<off_t>(first.size());
  first.resize(4096, ' ');
  Write(journal, first, 0, journal_path);
  Sync(journal, journal_path);
  SyncDir(data);
  auto note = [&](const std::string& line, bool flush) {
    Write(journal, line + "\r\n ", end, journal_path);
    end += static_cast<off_t>(line.size() + 2);
    if (flush) Sync(journal, journal_path);
  };

  // The ticket: a hidden file made private, opened to readers, flushed and
  // noted, then renamed to its name (never over another).
  const std::string ticket = data + "TICKET." + player;
  const std::string hidden = data + ".TICKET." + player + ".ref";
  const int t = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (t < 0 || fchmod(t, 0644) != 0) Fail(hidden);
  Write(t, " 1\r\n 2\r\n 3\r\n 4\r\n 5\r\n 6\r\n", 0, hidden);
  Sync(t, hidden);
  close(t);
  note("TICKET", true);
  if (renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, ticket.c_str(), RENAME_NOREPLACE) != 0) Fail(ticket);
  SyncDir(data);

  // The jackpot, read and rewritten (no lock: a price may be lost here).
  note("JACKPOT 2000 2100", true);
  const std::string gp_path = data + "GP.DAT";
  const int gp = open(gp_path.c_str(), O_RDWR | O_CLOEXEC);
  if (gp < 0) Fail(gp_path);
  char old[64];
  if (pread(gp, old, sizeof old, 0) < 0) Fail(gp_path);
  Write(gp, " 2100\r\n", 0, gp_path);
  Sync(gp, gp_path);
  close(gp);
  note("ADDED", true);

  // The charge: the mailbox opened, its plan noted, the message appended
  // and flushed.
  const std::string mail_path = host + "mail" + player + ".DAT";
  int mail = open(mail_path.c_str(), O_RDWR | O_CLOEXEC);
  if (mail < 0) {
    // A new mailbox: its name is flushed with the host directory.
    mail = open(mail_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mail < 0) Fail(mail_path);
    SyncDir(host);
  }
  note("CHARGE " + std::string(560, '0'), true);
  Write(mail, std::string(253, 'm'), 0, mail_path);
  Sync(mail, mail_path);
  close(mail);
  note("SENT", true);
  unlink(journal_path.c_str());
  close(journal);
  SyncDir(data);
  timespec cpu_end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  const long long us = (cpu_end.tv_sec - cpu_start.tv_sec) * 1000000LL +
                       (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1000;
  std::printf("sold %lld\n", us);
  std::fflush(stdout);
  return 0;
}
