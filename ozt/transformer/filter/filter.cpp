/*
 * Passes on the values of an input pin that are in a list of texts, or, with `filterOut`, those
 * that are not. NewTransformer fills the shared state, Configure binds the input, and the closure
 * from OutputPins evaluates it on each call and reports the result to the debugger. As the closure
 * reads the state when called, Configure may come after OutputPins; until then the input counts as
 * null.
 */
#include "ozt/transformer/filter/filter.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::filter {

using Json = platform::json::Json;

struct Transformer::State {
  bool filter_out = false;                 // true drops the listed values
  std::unordered_set<std::string> values;  // the listed texts
  pin::Pin input;                          // "default", bound by Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

// Whether a string or an integer is listed; nothing for values that are not looked up.
std::optional<bool> Listed(const Transformer::State& state, const Json& value) {
  if (value.is_string()) return state.values.count(value.get_ref<const std::string&>()) != 0;
  // Integers match by their text, so the number 5 needs a listed text equal to what FormatValue
  // gives for it.
  if (value.is_number_integer()) return state.values.count(platform::text::FormatValue(value)) != 0;
  return std::nullopt;
}

bool Passes(const Transformer::State& state, const Json& value) {
  // With "a" listed and `filter_out` true, "a" gives true != true and is dropped, while "b" gives
  // false != true and passes.
  std::optional<bool> listed = Listed(state, value);
  // A value that is not looked up counts as not listed.
  return listed.value_or(false) != state.filter_out;
}

Json Evaluate(const Transformer::State& state, const pin::Context& ctx, const Json& data) {
  Json value = state.input ? state.input(ctx, data) : Json();
  if (value.is_array()) {
    Json kept = Json::array();
    for (const Json& element : value) {
      if (Passes(state, element)) kept.push_back(element);
    }
    // An array with nothing left becomes null, not an empty array. Arrays nested inside it are not
    // searched: each counts as one unlisted element.
    return kept.empty() ? Json() : kept;
  }
  if (!Listed(state, value).has_value()) return state.filter_out ? value : Json();
  return Passes(state, value) ? value : Json();
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) { state_->input = inputs.Get("default"); }

pin::Pins Transformer::OutputPins() {
  // The closure holds its own reference, so the pin stays usable after the transformer is gone.
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  pins.Set("default", [state](const pin::Context& ctx, const Json& data) {
    Json value = Evaluate(*state, ctx, data);
    state->debugger->Add([&] { return std::make_pair(std::string("default"), value); });
    return value;
  });
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->filter_out = attributes.Bool("filterOut");
  std::vector<std::string> values = attributes.StringSliceWithDefault("values", {});
  // Values given directly win; the reference list is read only without them, and just once, here.
  // If both are empty, nothing passes, or everything does with `filterOut`, except that an empty
  // array still becomes null.
  if (values.empty()) {
    const std::string list_id = attributes.StringWithDefault("valuesReferenceListID", "");
    if (!list_id.empty()) {
      if (!ref_lists) throw platform::errors::Errorf("invalid reference list {}", list_id);
      values = config::GetReferenceListColumnData(ref_lists, list_id,
                                                  config::ReferenceListColumnTypeToken(),
                                                  config::ReferenceListColumnTypeToken())
                   .values;
    }
  }
  state->values.insert(values.begin(), values.end());
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::filter
