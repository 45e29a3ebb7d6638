// The telnet mode of the FOSSIL link: a decorator over the byte stream to the
// caller that speaks the telnet protocol (through libtelnet) when the stream
// is a raw telnet connection.  Incoming, commands and option negotiation are
// taken out of the key stream, IAC IAC is one byte 255, and CR NUL and CR LF
// are one CR; outgoing, byte 255 is doubled and nothing else changes.
#pragma once

#include <memory>

#include "platform.h"

// Telnet over another link; the inner link is owned and carries every byte.
// At Open the door offers WILL ECHO, WILL SUPPRESS-GO-AHEAD and BINARY both
// ways; a client's request for anything else is refused.
std::unique_ptr<Link> MakeTelnetLink(std::unique_ptr<Link> inner);

// Whether the caller's stream on fd is spoken to in telnet.  VPH_TELNET
// decides when set: "1"/"on"/"yes" forces telnet, "0"/"off"/"no" forces the
// plain stream; otherwise telnet is on when fd is a TCP socket.
bool TelnetWanted(int fd);

// The FOSSIL link on the host's descriptors, in telnet mode when TelnetWanted(in_fd).
std::unique_ptr<Link> MakeFossilLink(int in_fd, int out_fd);
