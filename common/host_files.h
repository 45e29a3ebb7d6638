// The files of the host game, Legend of the Red Dragon, that the add-on reads
// or writes in the host directory, and the bank lines of its mail: "`b" and an
// amount deposits it into the player's bank account, "`b-" charges it.
#pragma once

#include <string>
#include <vector>

extern const char kNewsFile[];   // "LOGNOW.TXT", the day's news
extern const char kNewsRule[];   // the closing line of every news entry

// "mail" + player number + ".DAT".
std::string MailboxName(int player);
// "INFO." + node.
std::string DropFileName(const std::string& node);

std::string DepositLine(const std::string& amount);  // "`b" + amount
std::string ChargeLine(const std::string& amount);   // "`b-" + amount

// The first four lines of every message from Varek: an empty line, its bank
// line, the heading and the rule under it; the message's own words follow.
std::vector<std::string> VarekMessageHead(const std::string& bank_line);
