// The host game's drop file "INFO." + node: fourteen lines the host writes
// before it starts the door and takes back afterwards.  Each line is one
// whole field (leading blanks skipped, commas and double quotes kept), so a
// name such as "Bob, the Bold" or a connection text such as "38400,N,8,1"
// shifts nothing.  The node names the file, so only one to three letters or
// digits are accepted.
#pragma once

#include <array>
#include <cstddef>
#include <string>

constexpr int kDropFileLines = 14;
constexpr std::size_t kDropFileBytes = 65536;  // the largest drop file read, with room

using DropLines = std::array<std::string, kDropFileLines>;

// The node of a command-line tail: blanks at both ends dropped, letters upper
// cased.  Anything but one to three letters or digits is error 64
// ("Bad file name"), before any file is opened.
std::string DropFileNode(const std::string& tail);

// The fourteen lines; a CR ends a line (a LF right behind it goes with it), a
// lone LF and NUL bytes are dropped, Ctrl-Z ends the file.  Error 53 when the
// file is missing, 62 when it holds fewer than fourteen lines.
DropLines ReadDropFile(const std::string& path);

// Writes the lines back, each ended by CR LF, over the file in place and cuts
// it to the new length under an exclusive lock, so that a full disk never
// leaves the host game without its drop file: a write that fails puts the
// old lines back.  Error 70 on a held lock.
void WriteDropFile(const std::string& path, const DropLines& lines);
