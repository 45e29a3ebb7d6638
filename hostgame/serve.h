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

// Serves until SIGINT or SIGTERM, then lets the running visits end; each
// visit runs in a session of its own, out of reach of the server's terminal.
// address is the IPv4 or IPv6 address to listen on (127.0.0.1 unless the
// sysop asks for another); port 0 takes a free one.  A caller who picks no
// player within pick_wait_seconds is let go.  The first line on standard
// output names the port.  Returns the exit status.
int ServeBooth(const std::string& host_dir, const std::string& address, int port,
               int pick_wait_seconds, const ServeHooks& hooks);
