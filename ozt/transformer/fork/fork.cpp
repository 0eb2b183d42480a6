/*
 * Builds one output per pair of input and condition, and lets an input's value through only where
 * the condition holds. NewTransformer turns the attributes into Condition objects, checking pin
 * names, patterns and strategy up front, so mistakes there surface before evaluation. When an
 * output is evaluated it reads all inputs into a map, runs the conditions over that map, and
 * returns its input's value or null. Transformer and outputs share one State, so OutputPins may be
 * called before Configure, but evaluation must wait until the inputs are bound.
 */
#include "ozt/transformer/fork/fork.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::fork {

using Json = platform::json::Json;
using platform::errors::Error;
using platform::errors::Errorf;

// Input pin name -> value of the current evaluation.
using InputValues = std::map<std::string, Json>;

// One test over the input values or the context. The implementations hold only their configuration
// and are const, so a single object serves all outputs and evaluations.
class Condition {
 public:
  virtual ~Condition() = default;
  virtual bool IsSatisfied(const pin::Context& ctx, const InputValues& values) const = 0;
};

// NewTransformer fills everything but the inputs. The output lambdas hold a shared pointer to it,
// so the conditions stay alive even after the transformer is gone.
struct Transformer::State {
  std::vector<std::string> input_names;
  std::vector<std::unique_ptr<const Condition>> conditions;  // in configuration order
  bool first_satisfied = true;  // "firstSatisfied"; false is "anySatisfied"
  pin::Pins inputs;             // bound by Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

// A name that is not in the map reads as null. The null is static so that the returned reference
// stays valid after the call.
const Json& ValueOf(const InputValues& values, const std::string& name) {
  static const Json kNull;
  auto it = values.find(name);
  return it == values.end() ? kNull : it->second;
}

// Same kind and same value: integers and floats are different kinds, NaN equals nothing, and
// lists and objects are equal member by member under the same rule.
bool StrictlyEqual(const Json& a, const Json& b) {
  // Must come before the type check, because signed and unsigned integers have different type()
  // values: 1 and 1u are equal here, while 1 and 1.0 fall through and differ by type.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array:
      // The sizes are compared first because std::equal reads as many elements from b as a has.
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), StrictlyEqual);
    case Json::value_t::object: {
      // With equal sizes, finding every key of a in b is enough to prove that the key sets match.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !StrictlyEqual(*it, *other)) return false;
      }
      return true;
    }
    case Json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, boolean, string
  }
}

class TrueCondition : public Condition {
 public:
  bool IsSatisfied(const pin::Context&, const InputValues&) const override { return true; }
};

class RuleSetTypeCondition : public Condition {
 public:
  explicit RuleSetTypeCondition(std::vector<std::string> types) : types_(std::move(types)) {}
  bool IsSatisfied(const pin::Context& ctx, const InputValues&) const override {
    std::string type;
    try {
      type = context::RuleSetType(ctx);
    } catch (const Error&) {
      return false;  // never satisfied without a rule-set type
    }
    return std::find(types_.begin(), types_.end(), type) != types_.end();
  }

 private:
  std::vector<std::string> types_;
};

// Searches for the pattern anywhere in a text, so "nn" matches "anna"; a whole match needs ^ and $
// in the pattern. Null is searched as the empty text, which "^x*$" accepts, and other kinds of
// value never match.
class RegexCondition : public Condition {
 public:
  RegexCondition(std::string source, const std::string& pattern)
      : source_(std::move(source)), regex_(pattern, Options()) {
    // RE2 does not throw on a bad pattern, it only marks itself not ok; without this check the
    // mistake would pass unnoticed until evaluation.
    if (!regex_.ok()) throw Error(regex_.error());
  }
  bool IsSatisfied(const pin::Context&, const InputValues& values) const override {
    const Json& value = ValueOf(values, source_);
    if (value.is_null()) return RE2::PartialMatch("", regex_);
    if (!value.is_string()) return false;
    return RE2::PartialMatch(value.get_ref<const std::string&>(), regex_);
  }

 private:
  static RE2::Options Options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
  }

  std::string source_;
  RE2 regex_;  // RE2 matching is safe from many threads
};

// Compares the source with another pin or with a fixed text. Between pins the kinds must agree and
// two nulls are equal. Against the text, null equals only the empty text, and the number 5 does
// not equal "5".
class EqualCondition : public Condition {
 public:
  EqualCondition(std::string source, std::string equals_pin, std::string equals_value)
      : source_(std::move(source)),
        equals_pin_(std::move(equals_pin)),
        equals_value_(std::move(equals_value)) {}
  bool IsSatisfied(const pin::Context&, const InputValues& values) const override {
    const Json& value = ValueOf(values, source_);
    if (!equals_pin_.empty()) return StrictlyEqual(value, ValueOf(values, equals_pin_));
    if (value.is_null()) return equals_value_.empty();
    return value.is_string() && value.get_ref<const std::string&>() == equals_value_;
  }

 private:
  std::string source_;
  std::string equals_pin_;  // empty: compare with equals_value_
  std::string equals_value_;
};

std::string InputPin(const config::Attributes& attributes, const std::string& key,
                     const std::vector<std::string>& inputs, const char* role) {
  std::string name = attributes.String(key);
  // Checked here because ValueOf would later turn a misspelt name silently into null.
  if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) {
    throw Errorf("condition {} pin references invalid input pin {}", role, name);
  }
  return name;
}

std::unique_ptr<const Condition> NewCondition(const config::Attributes& attributes,
                                              const std::vector<std::string>& inputs) {
  const std::string type = attributes.String("type");
  if (type == "true") return std::make_unique<TrueCondition>();
  if (type == "rst") {
    return std::make_unique<RuleSetTypeCondition>(attributes.StringSlice("ruleSetTypes"));
  }
  if (type == "regex") {
    std::string source = InputPin(attributes, "sourcePin", inputs, "source");
    return std::make_unique<RegexCondition>(std::move(source), attributes.String("regex"));
  }
  if (type == "equal") {
    std::string source = InputPin(attributes, "sourcePin", inputs, "source");
    // This key must be present even when a fixed text is meant; an empty value is what selects
    // "equalsValue", which is not read otherwise.
    std::string equals_pin = attributes.String("equalsPin");
    std::string equals_value;
    if (equals_pin.empty()) {
      equals_value = attributes.String("equalsValue");
    } else {
      equals_pin = InputPin(attributes, "equalsPin", inputs, "equals");
    }
    return std::make_unique<EqualCondition>(std::move(source), std::move(equals_pin),
                                            std::move(equals_value));
  }
  throw Errorf("unknown condition type {}", type);
}

// Which conditions let the inputs through for this evaluation.
std::vector<bool> Satisfied(const Transformer::State& state, const pin::Context& ctx,
                            const InputValues& values) {
  // Sized for all conditions, so callers can index it by condition even when the loop stops early.
  std::vector<bool> satisfied(state.conditions.size(), false);
  for (size_t i = 0; i < state.conditions.size(); ++i) {
    if (state.conditions[i]->IsSatisfied(ctx, values)) {
      satisfied[i] = true;
      // If conditions 0 and 1 both hold, stopping here gives {true, false}; "anySatisfied" goes on
      // and gives {true, true}.
      if (state.first_satisfied) break;
    }
  }
  return satisfied;
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  // Throws on a mismatch before the assignment, so the earlier inputs stay bound.
  inputs.Verify(state_->input_names);
  state_->inputs = inputs;
}

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  for (const std::string& input : state->input_names) {
    for (size_t condition = 0; condition < state->conditions.size(); ++condition) {
      std::string name = input + std::to_string(condition);
      pins.Set(name, [state, input, condition, name](const pin::Context& ctx, const Json& data) {
        InputValues values;
        // All inputs are read, not just this output's own, since a condition may look at another
        // pin. This happens per output: two inputs and two conditions make four outputs, and
        // evaluating them all reads each input four times.
        for (const auto& [pin_name, p] : state->inputs) values[pin_name] = p(ctx, data);
        Json value;
        // The value is moved out only after the conditions have read the map, which is local to
        // this evaluation.
        if (Satisfied(*state, ctx, values)[condition]) value = std::move(values[input]);
        state->debugger->Add([&] { return std::make_pair(name, value); });
        return value;
      });
    }
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->input_names = attributes.StringSlice("inputPins");
  if (state->input_names.empty()) throw Error("must have at least one input pin");
  // Needs input_names to be filled already, as the conditions check their pins against it. The
  // position in this list becomes the suffix of the output names.
  for (const config::Attributes& condition : attributes.AttributesSlice("conditions")) {
    state->conditions.push_back(NewCondition(condition, state->input_names));
  }
  const std::string strategy = attributes.String("strategy");
  if (strategy != "firstSatisfied" && strategy != "anySatisfied") {
    throw Errorf("unknown strategy type {}", strategy);
  }
  state->first_satisfied = strategy == "firstSatisfied";
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::fork
