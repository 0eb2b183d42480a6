/*
 * Builds zero-padded date texts from up to four input pins. Configure stores the wired pins in the
 * shared State; each output pin then calls Assemble, which splits the full text, fills the parts
 * that are still 0 from their own pins, optionally validates, and formats. TextOf and ReadWhole
 * turn an input value into a number, and failure at either step leaves the part at 0. The output
 * pins hold the State, so they may be taken before Configure but called usefully only after it.
 */
#include "ozt/transformer/makedate/makedate.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace ozt::transformer::makedate {

using Json = platform::json::Json;

struct Transformer::State {
  bool validate = false;
  pin::Pin full, year, month, day;  // each empty unless wired
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

// The order matters: Configure and OutputPins index their own arrays of slots and texts by the
// same positions.
constexpr const char* kPins[] = {"full", "year", "month", "day"};

// The text of an input value: strings as they are, floats cut to their whole part; anything else
// (integers included) is empty.
std::string TextOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // Beyond the 64-bit range the digits could not be read back as a part anyway.
    if (!(std::abs(whole) < 9.2e18)) return "";
    // The range check above also rejects NaN, as its comparison is negated; without it this cast
    // would be undefined for such values. 17.9 becomes "17".
    return std::to_string(static_cast<int64_t>(whole));
  }
  return "";
}

// An optional sign and decimal digits that fit a signed 64-bit integer.
std::optional<int64_t> ReadWhole(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // A second sign is refused here too, so "+-1" is not a number.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars accepts a leading minus but no plus, so "+1" is passed on as "1" while "-5" keeps
  // its sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that exceed 64 bits set an error code and count as unreadable.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(int64_t year, int64_t month, int64_t day) {
  // The month must be checked before it is used as an index into the table of days.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t days = month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
  return day <= days;
}

struct DateTexts {
  std::string full, year, month, day;
};

std::optional<DateTexts> Assemble(const Transformer::State& state, const pin::Context& ctx,
                                  const Json& data) {
  // 0 stands for "not known yet", so a part written as 0 is treated like a missing one.
  int64_t year = 0, month = 0, day = 0;
  if (state.full) {
    const std::string text = TextOf(state.full(ctx, data));
    // At most three parts: the third keeps any further "-".
    std::vector<std::string_view> parts;
    // The parts are views into text, which has to outlive them.
    std::string_view rest = text;
    // "2020-01-02-03" splits into "2020", "01" and "02-03"; the last is unreadable, so the day
    // stays 0. A leading dash makes the first part empty, so a negative year cannot come from the
    // full text.
    while (parts.size() < 2) {
      size_t dash = rest.find('-');
      if (dash == std::string_view::npos) break;
      parts.push_back(rest.substr(0, dash));
      rest.remove_prefix(dash + 1);
    }
    parts.push_back(rest);
    year = ReadWhole(parts[0]).value_or(0);
    if (parts.size() >= 2) month = ReadWhole(parts[1]).value_or(0);
    if (parts.size() == 3) day = ReadWhole(parts[2]).value_or(0);
  }
  auto fill = [&](int64_t& part, const pin::Pin& p) {
    // The pin is not evaluated when the full text already gave a nonzero part.
    if (part != 0 || !p) return;
    if (std::optional<int64_t> read = ReadWhole(TextOf(p(ctx, data)))) part = *read;
  };
  fill(year, state.year);
  fill(month, state.month);
  fill(day, state.day);
  // Runs after the filling, so an incomplete full text is valid if the other pins complete it.
  if (state.validate && !IsValidDate(year, month, day)) return std::nullopt;
  DateTexts texts;
  // The width is a minimum that includes the sign: -5 gives "-005", and 12345 keeps its five
  // digits.
  texts.year = fmt::format("{:04d}", year);
  texts.month = fmt::format("{:02d}", month);
  texts.day = fmt::format("{:02d}", day);
  texts.full = texts.year + "-" + texts.month + "-" + texts.day;
  return texts;
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  pin::Pin* slots[] = {&state_->full, &state_->year, &state_->month, &state_->day};
  bool any = false;
  for (size_t i = 0; i < 4; ++i) {
    if (!inputs.Has(kPins[i])) continue;
    *slots[i] = inputs.Get(kPins[i]);
    any = true;
  }
  if (!any) throw platform::errors::Error("must have at least one pin configured");
}

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  for (size_t i = 0; i < 4; ++i) {
    const std::string name = kPins[i];
    pins.Set(name, [state, i, name](const pin::Context& ctx, const Json& data) {
      // Every output assembles the date anew, so reading all four may evaluate an input pin up to
      // four times.
      std::optional<DateTexts> texts = Assemble(*state, ctx, data);
      Json value;
      // Without texts the value stays null, which is how a failed validation reaches the output.
      if (texts) {
        const std::string* parts[] = {&texts->full, &texts->year, &texts->month, &texts->day};
        value = *parts[i];
      }
      state->debugger->Add([&] { return std::make_pair(name, value); });
      return value;
    });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->validate = attributes.BoolWithDefault("validate", false);
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::makedate
