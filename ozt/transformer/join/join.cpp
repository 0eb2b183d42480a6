/*
 * Merges the values of numbered input pins into named outputs. NewTransformer turns the attributes
 * into a State, Configure stores the input pins in it by output name, and the functions made by
 * OutputPins evaluate those pins and pass the values to Join, which applies the strategy. The
 * State is shared, so output pins may be taken before Configure but must not be called while it
 * runs.
 */
#include "ozt/transformer/join/join.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::join {

using Json = platform::json::Json;
using platform::errors::Errorf;

enum class Strategy { kFirstNonEmpty, kArrayJoin, kStringConcat };

struct Transformer::State {
  std::vector<std::string> output_names;
  int64_t inputs_per_output = 0;  // at least 0
  Strategy strategy = Strategy::kFirstNonEmpty;
  std::string separator;           // stringConcat
  std::set<std::string> required;  // stringConcat: input indexes as decimal texts
  std::map<std::string, std::vector<pin::Pin>> inputs;  // by output, in index order; Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

// Adds the texts of value to out; false when a required null makes the output null.
bool Collect(const Json& value, bool required, std::vector<std::string>& out) {
  // Lists are walked recursively with the same required flag, so a null deep inside a required
  // input also makes the output null. On false, out may already hold some texts, and the caller
  // must discard them.
  switch (value.type()) {
    case Json::value_t::null:
      return !required;
    case Json::value_t::string:
      out.push_back(value.get<std::string>());
      return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out.push_back(platform::text::FormatValue(value));
      return true;
    case Json::value_t::array:
      for (const Json& element : value) {
        if (!Collect(element, required, out)) return false;
      }
      return true;
    default:
      return true;  // booleans and objects contribute nothing
  }
}

// The position of a value in values is its input index, which the lookup of required inputs relies
// on.
Json Join(const Transformer::State& state, const std::vector<Json>& values) {
  switch (state.strategy) {
    case Strategy::kFirstNonEmpty:
      for (const Json& value : values) {
        // Only null is skipped: an empty string or an empty list counts as a value and wins.
        if (!value.is_null()) return value;
      }
      return Json();
    case Strategy::kArrayJoin: {
      Json list = Json::array();
      for (const Json& value : values) {
        if (!value.is_null()) list.push_back(value);
      }
      // Without any value the result is null, not an empty list.
      return list.empty() ? Json() : list;
    }
    case Strategy::kStringConcat: {
      std::vector<std::string> texts;
      for (size_t i = 0; i < values.size(); ++i) {
        // The index is compared as text, so "1" marks the second input while "01" would match
        // nothing.
        if (!Collect(values[i], state.required.count(std::to_string(i)) != 0, texts)) {
          return Json();
        }
      }
      // Having no texts differs from having one empty text: the first gives null, the second "".
      if (texts.empty()) return Json();
      std::string joined;
      for (size_t i = 0; i < texts.size(); ++i) {
        // Empty texts still get their separator: "" and "7" joined by "-" give "-7".
        if (i > 0) joined += state.separator;
        joined += texts[i];
      }
      return joined;
    }
  }
  return Json();
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  // The names are checked one by one rather than listed first, so a huge "inputsPerOutput" costs
  // nothing before the first missing name fails it.
  const __int128 expected =
      static_cast<__int128>(state_->output_names.size()) * state_->inputs_per_output;
  // The product is taken in 128 bits because two outputs with 2^62 inputs each already exceed a
  // signed 64-bit integer. Inside this branch expected is below the number of pins, so narrowing
  // it for the message loses nothing.
  if (static_cast<__int128>(inputs.size()) > expected) {
    throw Errorf("too many pins, expected {} but has {}", static_cast<int64_t>(expected),
                 inputs.size());
  }
  // Filled aside and moved into the state at the end, so a missing pin that throws halfway leaves
  // the earlier wiring untouched.
  std::map<std::string, std::vector<pin::Pin>> wired;
  for (int64_t index = 0; index < state_->inputs_per_output; ++index) {
    for (const std::string& output : state_->output_names) {
      // The index is the outer loop, yet each output's pins are still appended in ascending index
      // order.
      wired[output].push_back(inputs.Get(output + std::to_string(index)));
    }
  }
  state_->inputs = std::move(wired);
}

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  for (const std::string& name : state->output_names) {
    pins.Set(name, [state, name](const pin::Context& ctx, const Json& data) {
      std::vector<Json> values;
      // Before Configure, or with no inputs per output, there is no entry; values stays empty and
      // Join returns null under every strategy.
      if (auto it = state->inputs.find(name); it != state->inputs.end()) {
        // All inputs are evaluated, even for firstNonEmpty when an early one already has a value.
        for (const pin::Pin& p : it->second) values.push_back(p(ctx, data));
      }
      Json value = Join(*state, values);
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
  state->output_names = attributes.StringSlice("outputPins");
  if (state->output_names.empty()) {
    throw platform::errors::Error("must have at least one output pin");
  }
  // Clamping keeps the expected pin count in Configure from going negative.
  state->inputs_per_output = std::max<int64_t>(0, attributes.Int("inputsPerOutput"));
  const std::string strategy = attributes.String("strategy");
  if (strategy == "firstNonEmpty") {
    state->strategy = Strategy::kFirstNonEmpty;
  } else if (strategy == "arrayJoin") {
    state->strategy = Strategy::kArrayJoin;
  } else if (strategy == "stringConcat") {
    state->strategy = Strategy::kStringConcat;
    // Read only in this branch, so the other strategies work without a separator.
    state->separator = attributes.String("separator");
    for (std::string& index : attributes.StringSliceWithDefault("requiredInputs", {})) {
      // Indexes are not checked against the number of inputs; one beyond it simply never matches.
      state->required.insert(std::move(index));
    }
  } else {
    throw Errorf("unknown strategy type {}", strategy);
  }
  // The output pins use the debugger without a null check, so it is replaced here if absent.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::join
