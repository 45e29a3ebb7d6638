// The stand-in serving the booth on a TCP port, as a telnet BBS hands a door
// its caller's socket: every connection is a node of its own (the smallest
// node number not in use), the caller picks one of the stand-in's players by
// number, VPH runs with the socket as its standard input and output, and the
// mail pass and gold are shown to the caller afterwards.  Connections are
// served side by side, each in a process of its own.  The menu reads the
// connection one byte at a time and nothing after the number line's CR (and
// the LF or NUL of that CR), so the door starts on exactly what the caller
// typed next, between two telnet commands.
#pragma once

#include <functional>
#include <string>

#include "drop_file.h"
#include "ledger.h"

struct ServeHooks {
  // The drop file for a visit of the player on a FOSSIL line.
  std::function<DropLines(const HostPlayer&)> drop;
  // Runs VPH for the node with fd as its standard input and output; the exit status.
  std::function<int(const std::string& node, int fd)> run_door;
  // After the player's visit on the drop file: minutes back, the mail pass
  // and the gold, written to std::cout.
  std::function<void(int player, const std::string& drop_path)> after_visit;
};

// The node numbers VPH takes: one to three digits.
constexpr int kHighestServedNode = 999;

// What the server allows callers, so that no caller or address can keep the
// others out: a caller over a cap is told in one line that the server is
// full and the connection is closed.
struct ServeLimits {
  int pick_wait_seconds = 120;  // to pick a player, and to take the menu's output
  int quiet_seconds = 30;       // at the menu with no key typed: let go
  int callers = 100;            // visits at once, 1 to kHighestServedNode
  int per_address = 4;          // visits at once from one address
};

// Serves until SIGINT or SIGTERM, then lets the running visits end; each
// visit runs in a session of its own, out of reach of the server's terminal.
// address is the IPv4 or IPv6 address to listen on (127.0.0.1 unless the
// sysop asks for another); port 0 takes a free one.  The listen queue is the
// longest the system allows.  The first line on standard output names the
// port.  Returns the exit status.
int ServeBooth(const std::string& host_dir, const std::string& address, int port,
               const ServeLimits& limits, const ServeHooks& hooks);
