/*
 * Produces values from a configured strategy instead of from its input. NewTransformer picks the
 * strategy by name and builds it once; each evaluation of the "default" output then calls it
 * again. The input is optional and its result is discarded, and the state is shared with the
 * output pin, so Configure may follow OutputPins.
 */
#include "ozt/transformer/generate/generate.h"

#include <functional>
#include <map>
#include <string>

#include "ozt/transformer/generate/numberrange/numberrange.h"
#include "ozt/transformer/generate/randomnumber/randomnumber.h"
#include "ozt/transformer/generate/static/static.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::generate {

using Json = platform::json::Json;
using Strategy = std::function<Json()>;

struct Transformer::State {
  Strategy strategy;
  pin::Pin input;  // "default", bound by Configure; its value is not used
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

Strategy CreateStrategy(const std::string& name, const config::Attributes& attributes) {
  using Constructor = std::function<Strategy()>;
  // The lambdas delay construction, so only the chosen strategy reads the attributes.
  const std::map<std::string, Constructor> strategies = {
      {"numberrange", [&] { return numberrange::NewStrategy(attributes); }},
      {"randomnumber", [&] { return randomnumber::NewStrategy(attributes); }},
      {"static", [&] { return static_::NewStrategy(attributes); }},
  };
  auto it = strategies.find(name);
  if (it == strategies.end()) {
    throw platform::errors::Errorf("generate strategy {} not found", name);
  }
  // Only construction errors get the added context; an unknown name has already thrown above.
  try {
    return it->second();
  } catch (const platform::errors::Error& e) {
    throw platform::errors::Wrapf(e, "could not create generate strategy {}: {}", name, e.Text());
  }
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

// Get, unlike a Verify call, leaves a missing pin to the check made at evaluation.
void Transformer::Configure(const pin::Pins& inputs) { state_->input = inputs.Get("default"); }

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  pins.Set("default", [state](const pin::Context& ctx, const Json& data) {
    // Evaluated before the strategy, so an exception from the input ends the evaluation without
    // generating a value.
    if (state->input) state->input(ctx, data);
    Json value = state->strategy();
    // An empty text becomes null before the debugger sees it, so the reported and returned values
    // agree.
    if (value.is_string() && value.get_ref<const std::string&>().empty()) value = Json();
    state->debugger->Add([&] { return std::make_pair(std::string("default"), value); });
    return value;
  });
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  const std::string strategy = attributes.String("strategy");
  state->strategy = CreateStrategy(strategy, attributes);
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::generate
