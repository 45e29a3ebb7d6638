// One set of rules for VPH.CFG: every awkward value on every line the
// programs read as a number or a mode, checked twice.  VPHCHECK (the real
// program) is silent exactly when the step that uses the value takes it: a
// sale for the ticket price, a drawing for the shares, the jackpot rules and
// the roll-over mode; nothing uses line 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "books/sale.h"
#include "check_fixture.h"
#include "child_run.h"
#include "error.h"
#include "fake_clock.h"
#include "records.h"
#include "run.h"
#include "text.h"

namespace {

// The values a sysop's editor or habit may leave on a line.
const char* const kAwkwardValues[] = {
    "-0", "+5", "05", "1.5", " 5", "5   ", "   ", "", "2147483648", "2147483647", "0",
    "-1", "-01", "-5", "1e3", "*", "+", "* ", "1,5",
};

// An empty jackpot, so the largest price adds up.
const char kEmptyJackpot[] = " 0\r\n";

using namespace check_fixture;

// VPHCHECK's lines about the installation.
std::vector<std::string> CheckLines(const Installation& inst) { return CheckFor(inst).lines; }

// `step` in a child in the installation's directory (error.log lands
// there): true when it ran to its end.
bool StepTakes(const Installation& inst, const std::function<bool()>& step) {
  return RunInChild(inst.dir, [&] { return step() ? 0 : 1; }) == 0;
}

bool SaleTakes(const Installation& inst) {
  return StepTakes(inst, [&] {
    try {
      SellTicket(ReadConfig(inst.dir + inst.config_name), 5, {" 1", " 2", " 3", " 4", " 5", " 6"});
      return true;
    } catch (const RunError&) {
      return false;
    }
  });
}

bool DrawingTakes(const Installation& inst) {
  return StepTakes(inst, [&] {
    FakeClock clock;
    FakePauseKeys keys(clock);
    return DrawingRun(inst.dir, [] { return DrawnNumbers{1, 2, 3, 4, 5, 6}; }) == kExitComplete;
  });
}

TEST(ConfigRules, TheSoundInstallationPassesBothWays) {
  Installation inst;
  inst.WriteJackpot(kEmptyJackpot);
  inst.Finish();
  EXPECT_EQ(CheckLines(inst), std::vector<std::string>{});
  EXPECT_TRUE(SaleTakes(inst));
  EXPECT_TRUE(DrawingTakes(inst));
}

TEST(ConfigRules, VphcheckIsSilentExactlyWhenTheStepTakesTheValue) {
  for (int line = kReservedLine; line <= kModeLine; ++line) {
    for (const char* value : kAwkwardValues) {
      SCOPED_TRACE("line " + std::to_string(line) + " \"" + value + "\"");
      Installation inst;
      inst.WriteJackpot(kEmptyJackpot);
      inst.config[static_cast<std::size_t>(line - 1)] = value;
      inst.Finish();
      const std::vector<std::string> lines = CheckLines(inst);
      if (std::string(value).find(',') != std::string::npos) {
        // Read as two values: no step ever sees the value as written.
        EXPECT_EQ(lines.size(), 1u);
        continue;
      }
      const bool taken = line == kReservedLine ? true
                         : line == kPriceLine  ? SaleTakes(inst)
                                               : DrawingTakes(inst);
      if (taken) {
        EXPECT_EQ(lines, std::vector<std::string>{}) << "the step takes it";
      } else {
        ASSERT_EQ(lines.size(), 1u) << "the step refuses it";
        EXPECT_EQ(lines[0].rfind(inst.dir + "VPH.CFG line " + std::to_string(line) + ": ", 0), 0u)
            << lines[0];
      }
    }
  }
}

// What the sysop reads for the values the two rules once judged apart.
TEST(ConfigRules, TheExplanationsOfSignsAndBlanks) {
  const struct {
    int line;
    const char* value;
    const char* text;  // "" for none
  } rows[] = {
      {kPriceLine, "-0", "ticket price \"-0\" has a sign (write the digits alone)"},
      {kPriceLine, "+5", "ticket price \"+5\" has a sign (write the digits alone)"},
      {kLimitLine, "-0", "jackpot limit \"-0\" has a sign (write the digits alone, or -1 for no limit)"},
      {kResetLine, "-0", "jackpot reset value \"-0\" has a sign (write the digits alone)"},
      {kResetLine, "", "jackpot reset value \"\" is not a whole number"},
      {kLimitLine, "-01", "jackpot limit \"-01\" is below 0 (-1 is the only negative limit: none)"},
      {kFirstShareLine, "+5", "prize share \"+5\" is not digits (the digits after a decimal point: 25 is a quarter)"},
      {kLastShareLine, "", "prize share \"\" is not digits (the digits after a decimal point: 25 is a quarter)"},
      {kPriceLine, "100   ", ""},
      {kLastShareLine, "25  ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.line) + " \"" + row.value + "\"");
    Installation inst;
    inst.config[static_cast<std::size_t>(row.line - 1)] = row.value;
    inst.Finish();
    const std::vector<std::string> expected =
        *row.text == '\0' ? std::vector<std::string>{}
                          : std::vector<std::string>{inst.dir + "VPH.CFG line " + std::to_string(row.line) +
                                                     ": " + row.text};
    EXPECT_EQ(CheckLines(inst), expected);
  }
}

}  // namespace
