/*
 * Builds names and mail lines as plain strings; the names carry no directory and no file is opened
 * here.
 */
#include "host_files.h"

#include "text.h"

const char kNewsFile[] = "LOGNOW.TXT";
const char kNewsRule[] = "`.                                `2-`0=`2-`0=`2-`0=`2-";

std::string MailboxName(int player) { return "mail" + TrimmedNumberText(player) + ".DAT"; }

std::string DropFileName(const std::string& node) { return "INFO." + node; }

std::string DepositLine(const std::string& amount) { return "`b" + amount; }

// Adds the minus itself: "500" gives "`b-500", so the amount comes unsigned.
std::string ChargeLine(const std::string& amount) { return "`b-" + amount; }

// Inserts bank_line unchanged, so it must already carry its "`b" or "`b-".
std::vector<std::string> VarekMessageHead(const std::string& bank_line) {
  return {"", bank_line, "`%MESSAGE FROM VAREK!",
          "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2"};
}
