// A connected loopback TCP pair, for a door whose line is a TCP connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// pair[0] the door's end, pair[1] the caller's; false when the loopback
// connection cannot be made.
inline bool TcpPair(int pair[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  pair[1] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(pair[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  pair[0] = accept(listener, nullptr, nullptr);
  close(listener);
  return pair[0] >= 0;
}
