// Winner payment.  Mail and news are appended exactly once (append_once.h),
// in place under an exclusive lock on the target, so the prize is worked out
// first and the message appended after; a lock held by the host game or a
// node is waited out.  The journal gets DEPOSIT with the append's plan before
// the deposit line can reach the mailbox and PAID once it has: a drawing cut
// short in between is finished from the mailbox itself, paid once.  A news
// entry that cannot be written is recorded for the sysop and the drawing goes
// on, since the money has moved; the news stays owed in the journal, which
// the run leaves unended, and the next run writes it (once).  A prize or news
// line whose bytes are in but whose flush fails is a doubt: the host game may
// have read it already, so it stands.
#include "payment.h"

#include "books/append_once.h"
#include "books/draw_journal.h"
#include "books/jackpot.h"
#include "books/journal_file.h"
#include "draw_log.h"
#include "error.h"
#include "fatal.h"
#include "host_files.h"
#include "records.h"
#include "recovery.h"
#include "state.h"
#include "text.h"

namespace {

// Per prize class 3 to 6: the class line of the message and of the news.
struct ClassLines {
  const char* mail;
  const char* news;
};
constexpr ClassLines kClassLines[] = {
    {"  `2 You are a Winner 3 out of 6.", "`2  Winning Ticket had 3 out of 6 Numbers."},
    {"  `2 You are a Winner 4 out of 6.", "`2  Winning Ticket had 4 out of 6 Numbers."},
    {"  `2 You are a Winner 5 out of 6.", "`2  Winning Ticket had 5 out of 6 Numbers."},
    {"  `2 You are the Grand `0Prize Winner`26 out of 6.", "`%Grand Prize Winner:`26 out of 6 Numbers."},
};

const ClassLines& LinesOfClass(int prize_class) {
  if (prize_class < kLowestPrizeClass || prize_class > kGrandPrizeClass) {
    Fail(kIllegalFunctionCall, "prize class");
  }
  return kClassLines[prize_class - kLowestPrizeClass];
}

}  // namespace

std::int32_t PrizeAmount(const std::string& share_text, const std::string& jackpot_text) {
  const float share = static_cast<float>(TextValue("." + share_text));
  const double jackpot = TextValue(jackpot_text);
  if (jackpot <= 0) return 0;
  return ToInt32(static_cast<double>(share) * jackpot);
}

std::vector<std::string> PrizeMessageLines(int prize_class, const std::string& amount_text) {
  std::vector<std::string> lines = VarekMessageHead(DepositLine(amount_text));
  lines.insert(lines.end(), {LinesOfClass(prize_class).mail,
                             "`.  `2The Gods have touched you with luck and fortune!",
                             "`.  `0" + amount_text + " `2gold pieces have been deposited into ",
                             "`.  `2your bank Account."});
  return lines;
}

std::vector<std::string> WinnerNewsLines(const std::string& name, int prize_class) {
  return {
      "`.  `0" + name + " `2has won the Lottery!!",
      LinesOfClass(prize_class).news,
      kNewsRule,
  };
}

void PayWinner(int player, int prize_class) {
  LinesOfClass(prize_class);  // refuses a class outside 3 to 6
  const Config& config = g_draw.config;
  const std::string jackpot_file = DataFile(g_draw.config, kJackpotFile);
  const std::int32_t jackpot = Step([&] { return ReadJackpot(EnvOf(g_draw.config), jackpot_file); });
  const std::string amount = TrimmedNumberText(
      PrizeAmount(config.share[prize_class - kLowestPrizeClass], TrimmedNumberText(jackpot)));
  Progress(kStatusWidth, "Writing User Message!");
  const std::string message = TextLines(PrizeMessageLines(prize_class, amount));
  const std::string n = TrimmedNumberText(player);
  bool planned = false;
  const std::string mailbox = HostDir() + MailboxName(player);
  std::string unflushed;
  try {
    unflushed = AppendOnce(EnvOf(g_draw.config), mailbox, message, DepositEnd(amount), [&](const AppendPlan& plan) {
      std::vector<std::string> fields = {n, TrimmedNumberText(prize_class), amount};
      for (const std::string& field : AppendPlanFields(plan)) fields.push_back(field);
      JournalNote(JournalLine("DEPOSIT", fields), true);
      planned = true;
    });
  } catch (const AppendInDoubt&) {
    // Part of it may stand: the next run decides from the plan.
    throw;
  } catch (const RunError&) {
    // The append took back whatever it wrote: the deposit is certainly not there.
    if (planned) JournalNote("UNPAID " + n, true);
    throw;
  }
  JournalNote("PAID " + n);
  if (!unflushed.empty()) RecordUnflushed("Player: " + n + "  Amount: " + amount + "  the prize", unflushed);
  AnnounceWinner(player, prize_class);
}

namespace {

// Record `record`'s name, read as ReadPlayerName reads it, through the
// drawing's Env.
std::string PlayerName(const std::string& path, std::int32_t record) {
  Env& env = EnvOf(g_draw.config);
  const off_t at = PlayerRecordOffset(record, path);
  if (!env.Exists(path)) return PlayerNameOfRecord("", record);
  FileHandle file = env.Open(path, OpenMode::kReadShared);
  env.Lock(file, at, kPlayerRecordLength, false);
  const std::string bytes = env.ReadAt(file, at, kPlayerRecordLength);
  env.Unlock(file, at, kPlayerRecordLength);
  file.Close();
  return PlayerNameOfRecord(bytes, record);
}

}  // namespace

void AnnounceWinner(int player, int prize_class) {
  const std::string players = DataFile(g_draw.config, kPlayerFile);
  AppendNewsOrRecord(
      [&] {
        const std::string name = Trim(Step([&] { return PlayerName(players, player + 1); }));
        Progress(kStatusWidth, "Writing to Todays Happenings");
        return WinnerNewsLines(name, prize_class);
      },
      "the win of player " + TrimmedNumberText(player) + " (class " +
          TrimmedNumberText(prize_class) + ", paid)",
      JournalLine("WINNEWS", {TrimmedNumberText(player), TrimmedNumberText(prize_class)}),
      "ANNOUNCED " + TrimmedNumberText(player), "UNANNOUNCED " + TrimmedNumberText(player));
}

void NewsNotWritten(const std::string& what, const RunError& error) {
  if (g_draw.finishing) {
    // The second try, by the run finishing the one cut short: not tried
    // again by anybody.
    RecordDrawDoubt("News: " + HostDir() + kNewsFile + "  " + what +
                    " could not be written again (" + error.what() + "); it is not announced");
    return;
  }
  LogDrawProblem(error.code, "News: " + HostDir() + kNewsFile + "  " + what +
                                 " is not announced yet: " + error.what() +
                                 "; the next VPHDRAW writes it");
  g_draw.needs_sysop = true;
  g_draw.news_owed = true;
}

void RecordUnflushed(const std::string& what, const std::string& why) {
  RecordDrawDoubt(what + " is written, but the system could not confirm it on the disk (" + why +
                  "); it stands and is not written again.  After a power cut, check that it is "
                  "there");
}

std::size_t DepositEnd(const std::string& amount_text) {
  return TextLines({"", DepositLine(amount_text)}).size();
}

void AppendNewsOrRecord(const std::function<std::vector<std::string>()>& news,
                        const std::string& what, const std::string& plan_line,
                        const std::string& done_line, const std::string& failed_line) {
  std::string unflushed;
  bool planned = false;
  try {
    const std::string lines = TextLines(news());
    unflushed = AppendOnce(EnvOf(g_draw.config), HostDir() + kNewsFile, lines, 0, [&](const AppendPlan& plan) {
      JournalNote(JournalLine(plan_line, AppendPlanFields(plan)), true);
      planned = true;
    });
  } catch (const AppendInDoubt& error) {
    // Part of it may stand: the next run decides from the plan.
    NewsNotWritten(what, error);
    return;
  } catch (const FlushFailed&) {
    // The journal's own flush (the news file's is returned, not thrown):
    // the run stops, and the next finishes the news from the plan.
    throw;
  } catch (const RunError& error) {
    // Certainly not there: the next run appends it afresh (its plan's
    // offset may be taken by then by other news owed).
    if (planned) {
      try {
        JournalNote(failed_line, true);
      } catch (const RunError&) {
        // The plan stands: the next run decides from it.
      }
    }
    NewsNotWritten(what, error);
    return;
  }
  JournalNote(done_line);
  if (!unflushed.empty()) RecordUnflushed("News: " + what, unflushed);
}
