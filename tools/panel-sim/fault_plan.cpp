/*
 * Parses fault rules from their comma-separated text form, names fault actions for logs, and picks
 * the action for each incoming request. kActions is the one table linking each action's text name,
 * its kind and how its value is written, and parsing, describing and lookup all go through it.
 * ParseFaultRule splits the text into items and hands each to ApplyItem, which fills a FaultRule
 * and records whether a command and an action were seen. FaultPlan::Next counts each selector's
 * occurrences and returns the action of the first stored rule whose range covers the new count.
 */
#include "tools/panel-sim/fault_plan.h"

#include <cstdio>

#include "tools/panel-sim/number_text.h"

namespace panelsim {

namespace {

// How an action's value is written: absent, as one hex byte, or as a decimal number.
enum class Value { None, Hex, Decimal };

struct ActionName {
  std::string_view name;
  FaultKind kind;
  Value value;
};

// Searched in both directions, from name to entry by FindAction and from kind to entry by
// ActionOf.
constexpr ActionName kActions[] = {
    {"status", FaultKind::Status, Value::Hex},
    {"drop", FaultKind::Drop, Value::None},
    {"bad-bcc", FaultKind::BadBcc, Value::None},
    {"wrong-echo", FaultKind::WrongEcho, Value::None},
    {"wrong-number", FaultKind::WrongNumber, Value::None},
    {"stray", FaultKind::Stray, Value::Decimal},
    {"trail", FaultKind::Trail, Value::Decimal},
    {"short", FaultKind::Short, Value::Decimal},
    {"type", FaultKind::Type, Value::Hex},
    {"delay", FaultKind::Delay, Value::Decimal},
    {"hang", FaultKind::Hang, Value::None},
};

const ActionName* FindAction(std::string_view name) {
  for (const ActionName& action : kActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

// A kind missing from the table falls back to the first entry, "status".
const ActionName& ActionOf(FaultKind kind) {
  for (const ActionName& action : kActions) {
    if (action.kind == kind) return action;
  }
  return kActions[0];
}

// Hex values go through ParseHexByte, so they must fit in one byte. The tests show "0x100" refused
// and "17" read as 0x17.
std::optional<uint32_t> ParseValue(Value kind, std::string_view text) {
  if (kind == Value::Decimal) return ParseDecimal(text);
  const std::optional<uint8_t> byte = ParseHexByte(text);
  if (!byte) return std::nullopt;
  return *byte;
}

// Writes the message only when the caller passed somewhere to put it; it always returns false so
// callers can return its result directly.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// One "key" or "key=value" item of a rule.
bool ApplyItem(std::string_view key, std::optional<std::string_view> value, FaultRule& rule,
               bool& haveCommand, bool& haveAction, std::string* error) {
  const std::string item(key);
  // The counter items set the target command and the rule's range, not the action.
  if (key == "cmd" || key == "at" || key == "times") {
    if (!value) return Fail(error, "'" + item + "' needs a value");
    if (key == "cmd") {
      const std::optional<int> selector = SelectorByName(*value);
      if (!selector) return Fail(error, "unknown command '" + std::string(*value) + "'");
      rule.selector = *selector;
      haveCommand = true;
      return true;
    }
    // "all" stores times 0, which Next reads as every occurrence from first on.
    if (key == "times" && *value == "all") {
      rule.times = 0;
      return true;
    }
    const std::optional<uint32_t> number = ParseDecimal(*value);
    // Zero is refused for both items: occurrences count from 1, and times 0 is reserved for "all".
    if (!number || *number == 0) return Fail(error, "'" + item + "' needs a count from 1");
    (key == "at" ? rule.first : rule.times) = *number;
    return true;
  }
  const ActionName* action = FindAction(key);
  if (!action) return Fail(error, "unknown item '" + item + "'");
  if (haveAction) return Fail(error, "more than one action");
  // The value must be present exactly when the action takes one; the two sides of != differ only
  // on a mismatch.
  if ((action->value == Value::None) != !value) {
    return Fail(error, action->value == Value::None ? "'" + item + "' takes no value"
                                                    : "'" + item + "' needs a value");
  }
  rule.action.kind = action->kind;
  if (value) {
    const std::optional<uint32_t> parsed = ParseValue(action->value, *value);
    if (!parsed) return Fail(error, "bad value for '" + item + "'");
    rule.action.value = *parsed;
  }
  haveAction = true;
  return true;
}

}  // namespace

// Items may come in any order, and a repeated cmd, at or times overwrites the earlier one. An
// empty item has an empty key and fails as an unknown item, and empty text fails as having no
// 'cmd='.
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error) {
  FaultRule rule;
  bool haveCommand = false;
  bool haveAction = false;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t equals = item.find('=');
    std::optional<std::string_view> value;
    // Only the first '=' splits, so in "a=b=c" the value is "b=c".
    if (equals != std::string_view::npos) value = item.substr(equals + 1);
    if (!ApplyItem(item.substr(0, equals), value, rule, haveCommand, haveAction, error)) {
      return std::nullopt;
    }
  }
  if (!haveCommand || !haveAction) {
    // When both parts are missing, the command is the one reported.
    Fail(error, haveCommand ? "no action" : "no 'cmd='");
    return std::nullopt;
  }
  return rule;
}

std::string DescribeFault(const FaultAction& action) {
  const ActionName& name = ActionOf(action.kind);
  std::string text(name.name);
  if (name.value == Value::Hex) {
    char hex[8];
    // Hex values print as two uppercase digits, such as "=0x11".
    std::snprintf(hex, sizeof hex, "=0x%02X", static_cast<unsigned>(action.value));
    text += hex;
  } else if (name.value == Value::Decimal) {
    text += "=" + std::to_string(action.value);
  }
  return text;
}

// Precondition: selector lies in 0..kSelectorCount-1, since it indexes counts_. The occurrence is
// counted even when no rule matches. For example, a rule with first 2 and times 2 covers
// occurrences 2 and 3, because 0 and 1 are below 2 and the test fails at occurrence 4.
std::optional<FaultAction> FaultPlan::Next(int selector) {
  const uint32_t occurrence = ++counts_[static_cast<size_t>(selector)];
  for (const FaultRule& rule : rules_) {
    if (rule.selector != selector || occurrence < rule.first) continue;
    if (rule.times == 0 || occurrence - rule.first < rule.times) return rule.action;
  }
  return std::nullopt;
}

}  // namespace panelsim
