// Whole-program fixtures for the booth served over TCP: an installation with
// VPH, the stand-in and its players, `hostgame serve` running on a free
// loopback port, and callers that speak raw bytes on a TCP connection.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "temp_dir.h"

struct StandInPlayer {
  int number;
  std::string name;
  long bank;
};

class ServedBooth {
 public:
  // Players of the stand-in's ledger; the jackpot starts at 1,000, a ticket
  // costs 100.  serve_args are added to `hostgame serve 0`.
  explicit ServedBooth(const std::vector<StandInPlayer>& players,
                       const std::vector<std::string>& serve_args = {});
  ~ServedBooth();
  ServedBooth(const ServedBooth&) = delete;
  ServedBooth& operator=(const ServedBooth&) = delete;

  int port() const { return port_; }
  std::string Prog(const std::string& name) const { return dir_ / ("prog/" + name); }
  std::string Host(const std::string& name) const { return dir_ / ("host/" + name); }
  std::string Data(const std::string& name) const { return dir_ / ("data/" + name); }
  // The directory the doors offer their screens in.
  std::string AttachDir() const { return dir_ / "attach"; }
  // Bank of a player in the stand-in's ledger; -1 when not there.
  long Bank(int number) const;
  // Waits up to ms for a line of the server's log; true when it came.
  bool WaitForLog(const std::string& line, int ms = 8000) const;
  // Stops the server and waits for it and its visits.
  void Stop();
  // The process id of a VPH running from this installation, or -1 (found
  // in /proc, for its memory; never signalled).
  pid_t DoorPid() const;

 private:
  TempDir dir_;
  pid_t server_ = -1;
  int port_ = 0;
};

// A telnet caller playing raw bytes on a TCP connection.
class Caller {
 public:
  // from: the address the call comes from (another of the loopback
  // addresses, 127.0.0.2 and on), or the system's choice.
  explicit Caller(int port, const char* address = "127.0.0.1", const char* from = nullptr);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Reads until text has appeared after offset from (or ms pass); true when it has.
  bool WaitFor(const std::string& text, int ms = 8000, std::size_t from = 0);
  void Drain(int ms) { WaitFor(std::string("\x01\x02never"), ms); }
  // Reads until the door closes the connection; true when it did within ms.
  bool WaitClosed(int ms = 8000);
  void Send(const std::string& bytes);
  // Sends what the connection takes at once; how much that was.
  std::size_t SendNow(const std::string& bytes);
  int fd() const { return fd_; }
  // Plays a visit: picks the player, buys a ticket the Gods pick, and waits for the goodbye.
  bool BuyAsPlayer(int number);

  std::string received;
  bool closed = false;

 private:
  int fd_ = -1;
};

