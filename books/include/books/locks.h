// The order of the books' locks, all of them POSIX record locks (OFD) that
// work across the machines of a shared filesystem.  A process takes them
// top down; one it takes while holding one further down it only tries, once
// (a conflict is error 70, and the step is left or begun again):
//   1. VPH.LCK (here): a drawing's bytes 2, 0 and 1, exclusive, for its run;
//      a sale's byte 0 shared for a moment, then byte 1 and its player's byte
//      (1000 + player number) shared for its life.
//   2. VPHDRAW.JNL: the drawing's own, exclusive, for its run; a sale reads a
//      drawing's journal that was cut short under a shared lock, for a moment.
//   3. SALE.n: its sale's, exclusive, from its making to its removal; the
//      journal of a dead sale is tried by the recovery that claims it (on a
//      network filesystem, where a killed sale's lock outlives it by a few
//      milliseconds, the player's own visit and the drawing wait up to two
//      seconds for it, holding only what is above).
//   4. GP.DAT: exclusive for one change (read, noted, rewritten) or shared
//      for one read; the dead sales' journals a sale settles under it are
//      tried, never waited for (3 above).
//   5. The mailbox or the news, LOGNOW.TXT: exclusive for one append.
//   6. DRAWINGS.LOG and DOUBTS.VPH: exclusive for one append or rewrite; a
//      doubt is recorded with anything above held.
// PLAYER.VPH's records and a ticket being written under its hidden name are
// each locked for one step of their own.  A dead process's locks go with it
// (on a network filesystem a moment after it).
//
// The lock that keeps a drawing and the sales apart: POSIX record locks on
// VPH.LCK in the data directory, which work across the machines of a shared
// filesystem.  A sale holds a shared lock on byte 1 for its whole life, from
// before its journal is made to after it is removed.  A drawing holds byte 2
// exclusively (one drawing at a time), then byte 0 (the gate: no new sale
// starts) and byte 1 (every running sale has ended), for its whole run.  A
// dead process's locks go with it, so nobody ever waits on the dead.
#pragma once

#include <string>

#include "books/env.h"
#include "file_io.h"

extern const char kSaleLockFile[];  // "VPH.LCK"

// A sale's hold on the sales' byte, released when it goes out of scope.  The
// lock file stays open for the process's next hold (a visit's recovery, then
// its sale), unless it was removed meanwhile; a forked child opens its own.
class SaleLockHold {
 public:
  SaleLockHold() = default;
  SaleLockHold(Env& env, const FileHandle& file, int player)
      : env_(&env), file_(&file), fd_(file.fd()), player_(player) {}
  SaleLockHold(SaleLockHold&& other) noexcept
      : env_(other.env_), file_(other.file_), fd_(other.fd_), player_(other.player_) {
    other.file_ = nullptr;
  }
  SaleLockHold& operator=(SaleLockHold&&) = delete;
  SaleLockHold(const SaleLockHold&) = delete;
  ~SaleLockHold();

 private:
  Env* env_ = nullptr;
  const FileHandle* file_ = nullptr;  // the process's open lock file
  int fd_ = -1;                       // ... as it was when the hold began
  int player_ = -1;
};

// A sale's hold.  Error 70 while a drawing holds or waits for the lock (the
// caller waits it out with its lock wait).  With a player number, the sale
// of that player also holds the player's own byte (shared) for its life, by
// which other sales see it running without opening its journal.
SaleLockHold HoldSaleLock(Env& env, const std::string& data_dir, int player = -1);

// True when a running sale of `player` holds the player's byte; false when
// none does or it cannot be told (the caller then looks at the journal).
bool SaleOfPlayerRunning(Env& env, const std::string& data_dir, int player);

// The drawing's hold: false at once when another drawing holds it; then the
// gate, then the running sales waited out (LockRangeSoon, then Step).
bool HoldDrawingLock(Env& env, const std::string& data_dir, FileHandle& hold);

// False at once when no drawing holds the sales off; otherwise sleeps in the
// kernel until the drawing lets them through, `ms` milliseconds at most, and
// returns true.
bool SalesHeldOff(Env& env, const std::string& data_dir, int ms);
