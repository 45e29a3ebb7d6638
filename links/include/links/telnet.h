// The telnet mode of the FOSSIL link: a decorator over the byte stream to the
// caller that speaks the telnet protocol (through libtelnet) when the stream
// is a raw telnet connection.  Incoming, commands and option negotiation are
// taken out of the key stream, IAC IAC is one byte 255, and CR NUL and CR LF
// are one CR; outgoing, byte 255 is doubled and nothing else changes.  Keys
// are kept in a type-ahead of kTypeAheadBytes (type_ahead.h), the oldest
// dropped past it; the protocol itself is never cut, so no part of a command
// becomes a key.  A subnegotiation is kept only for the window size, and only
// its first 64 bytes; any other, an overlong one and the broken rest of one
// (IAC then neither IAC nor SE) are dropped up to its IAC SE.
#pragma once

#include <memory>

#include "links/link_device.h"

// How much of the stream the telnet link parses when asked for a key.  The
// door parses what has arrived (up to 64 KB a call once keys wait, 4 MB
// else), so that a flood is worked through at once.  A host that reads a line and then hands the
// connection to a door parses only up to the next key, one byte at a time,
// over a stream read one byte at a time: after the line's CR nothing more
// has been taken from the connection, and the door's parser starts between
// two commands.
enum class TelnetReading { kWholeStream, kUpToEachKey };

// Telnet over another link; the inner link is owned and carries every byte,
// and must lose none (StreamReading::kKeepInKernel or kOneByteAtATime).  At
// Open the door offers WILL ECHO, WILL SUPPRESS-GO-AHEAD and BINARY both
// ways; a client's request for anything else is refused.  On a TCP socket
// Nagle's delay is turned off.
std::unique_ptr<Link> MakeTelnetLink(std::unique_ptr<Link> inner,
                                     TelnetReading reading = TelnetReading::kWholeStream);
// Telnet over the stream on two descriptors, read as the telnet link needs.
std::unique_ptr<Link> MakeTelnetStdioLink(int in_fd, int out_fd,
                                          TelnetReading reading = TelnetReading::kWholeStream);

// Whether the caller's stream on fd is spoken to in telnet.  VPH_TELNET
// decides when set: "1"/"on"/"yes" forces telnet, "0"/"off"/"no" forces the
// plain stream; otherwise telnet is on when fd is a TCP socket (IPv4 or IPv6).
bool TelnetWanted(int fd);

// The FOSSIL link on the host's descriptors, in telnet mode when TelnetWanted(in_fd).
std::unique_ptr<Link> MakeFossilLink(int in_fd, int out_fd);
