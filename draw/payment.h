// Paying a winning ticket: the prize from the class's share of the jackpot
// (read anew for every winner), the prize message with its bank deposit line
// "`b" + amount in the winner's host-game mailbox, and the winner news in
// LOGNOW.TXT under the name PLAYER.VPH holds for the player number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error.h"

constexpr int kLowestPrizeClass = 3;
constexpr int kGrandPrizeClass = 6;

// The share text stands for the digits after a decimal point ("5" is 0.5,
// "05" is 0.05, "1.5" is 0.1), held in single precision; times the jackpot
// in double precision, nearest integer with halves to the even neighbour.
// A 32-bit amount, never above the jackpot; a jackpot below 0 pays 0, since
// a negative amount would turn the deposit line into a charge.
std::int32_t PrizeAmount(const std::string& share_text, const std::string& jackpot_text);

// The eight lines of the prize message and the three news lines.
std::vector<std::string> PrizeMessageLines(int prize_class, const std::string& amount_text);
std::vector<std::string> WinnerNewsLines(const std::string& name, int prize_class);

// Pays and announces one winning ticket of class 3 to 6.  A mailbox that
// cannot be written ends the run (nothing was paid; the next run pays the
// win); a news entry that cannot be written is recorded and passed over.
void PayWinner(int player, int prize_class);
// The winner news alone (also for a win whose news a cut-short run owes).
void AnnounceWinner(int player, int prize_class);
// Appends the lines `news` makes to the day's news exactly once: the journal
// gets `plan_line` followed by the append's plan first and `done_line` after
// (`failed_line` when the append certainly did not happen).  When making or
// appending them fails, the news of `what` is recorded in error.log as not
// announced yet and stays owed to the next run (NewsNotWritten), and the
// drawing goes on: the money it tells of has moved already.
void AppendNewsOrRecord(const std::function<std::vector<std::string>()>& news,
                        const std::string& what, const std::string& plan_line,
                        const std::string& done_line, const std::string& failed_line);
// A news append that failed: said in error.log, and owed to the next run
// (g_draw.news_owed); in the run finishing a cut-short one, a doubt.
void NewsNotWritten(const std::string& what, const RunError& error);
// A doubt: `what` is written but its flush failed (`why`).
void RecordUnflushed(const std::string& what, const std::string& why);
// The bytes of the deposit line's end in a prize message: a message whose
// first bytes up to there stand in the mailbox has paid.
std::size_t DepositEnd(const std::string& amount_text);
