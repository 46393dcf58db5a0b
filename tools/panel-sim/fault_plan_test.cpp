/*
 * Tests fault rule parsing and FaultPlan's occurrence matching. The parse table checks named and
 * numeric commands, hex and decimal values, "times=all" as 0, and defaults of first 1 and times 1.
 * The refusal table checks the exact message for each kind of bad rule. The last test feeds
 * overlapping rules to show that per-command counts and rule order decide the action.
 */
#include "tools/panel-sim/fault_plan.h"

#include <gtest/gtest.h>

namespace panelsim {
namespace {

TEST(FaultPlan, ParsesRules) {
  struct Case {
    std::string_view text;
    FaultRule rule;
  };
  // "cmd=0x20" and "cmd=restart" both give selector 0x20. Hex values are read as hex without a
  // prefix, so "status=17" and "type=95" give 0x17 and 0x95, while stray, delay and short take
  // decimals.
  const Case cases[] = {
      {"cmd=packet,at=2,drop", {0x00, 2, 1, {FaultKind::Drop, 0}}},
      {"cmd=update-mode,times=3,status=0x11", {0x63, 1, 3, {FaultKind::Status, 0x11}}},
      {"status=17,cmd=0x20", {0x20, 1, 1, {FaultKind::Status, 0x17}}},
      {"cmd=record,at=5,times=all,stray=3", {kRecordSelector, 5, 0, {FaultKind::Stray, 3}}},
      {"cmd=identify,type=95", {0x12, 1, 1, {FaultKind::Type, 0x95}}},
      {"cmd=restart,at=2,hang", {0x20, 2, 1, {FaultKind::Hang, 0}}},
      {"cmd=prepare,delay=25000", {0x09, 1, 1, {FaultKind::Delay, 25000}}},
      {"cmd=begin-text,short=5", {0x60, 1, 1, {FaultKind::Short, 5}}},
  };
  for (const Case& c : cases) {
    std::string error;
    // The error text is printed only to explain a failed match.
    EXPECT_EQ(ParseFaultRule(c.text, &error), c.rule) << c.text << ": " << error;
  }
}

TEST(FaultPlan, RefusesBadRulesWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // A missing cmd or action is found only after every item has parsed, so "drop" alone reports "no
  // 'cmd='".
  const Case cases[] = {
      {"drop", "no 'cmd='"},
      {"cmd=packet", "no action"},
      {"cmd=frobnicate,drop", "unknown command 'frobnicate'"},
      {"cmd=packet,drop,bad-bcc", "more than one action"},
      {"cmd=packet,status", "'status' needs a value"},
      {"cmd=packet,drop=1", "'drop' takes no value"},
      {"cmd=packet,status=0x100", "bad value for 'status'"},
      {"cmd=packet,at=0,drop", "'at' needs a count from 1"},
      {"cmd=packet,sometimes", "unknown item 'sometimes'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseFaultRule(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.reason) << c.text;
  }
}

TEST(FaultPlan, CountsOccurrencesPerCommandAndTheFirstRuleWins) {
  FaultPlan plan;
  // The first rule covers occurrences 2 and 3, and the second covers every occurrence. Occurrence
  // 1 therefore gets status, 2 and 3 drop, and 4 and 5 status again.
  plan.Add({0x00, 2, 2, {FaultKind::Drop, 0}});
  plan.Add({0x00, 1, 0, {FaultKind::Status, 0x40}});
  plan.Add({0x12, 1, 1, {FaultKind::BadBcc, 0}});
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    const std::optional<FaultAction> action = plan.Next(0x00);
    seen.push_back(action ? DescribeFault(*action) : "-");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"status=0x40", "drop", "drop", "status=0x40",
                                            "status=0x40"}));
  EXPECT_EQ(plan.Next(0x12), (FaultAction{FaultKind::BadBcc, 0}));
  // The second 0x12 request falls outside times=1, and records have no rule at all.
  EXPECT_EQ(plan.Next(0x12), std::nullopt);
  EXPECT_EQ(plan.Next(kRecordSelector), std::nullopt);
}

}  // namespace
}  // namespace panelsim
