// The host game's side of the mail and the news: a player's new messages are
// taken out of "mail" + n + ".DAT" under the exclusive whole-file lock the
// add-on's appends take, so a message appended meanwhile waits for the lock
// and is never lost; their bank lines go to the ledger; the lines are shown
// with the host game's colour codes ("`" and one character) as colours.
#pragma once

#include <string>
#include <vector>

// Takes the mailbox's lines out, leaving it empty (the file stays, so an
// appender holding it open still appends to the file the host reads next).
std::vector<std::string> TakeMail(const std::string& host_dir, int player);

// The lines of a host file's bytes (CR LF ends a line), and of a file.
std::vector<std::string> HostLines(const std::string& bytes);
std::vector<std::string> ReadHostLines(const std::string& path);

// A line with its colour codes as ANSI colours (terminal) or dropped.
std::string ShowColours(const std::string& line, bool terminal);
