/*
 * Forwards input "a" or "b" through each output, choosing the source afresh on each evaluation
 * from the rule-set type in the context. Configure stores the inputs in a state that the output
 * lambdas share, so the pins can be handed out before Configure but must be evaluated after it.
 */
#include "ozt/transformer/flip/flip.h"

#include <string>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::flip {

using Json = platform::json::Json;

struct Transformer::State {
  pin::Pins inputs;  // "a" and "b", bound by Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

bool Indexing(const pin::Context& ctx) {
  try {
    return context::RuleSetType(ctx) == "index";
  } catch (const platform::errors::Error&) {
    return false;  // without a rule-set type the values pass straight
  }
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  // Verify throws before the assignment, so a rejected set of pins leaves the earlier inputs in
  // place.
  inputs.Verify({"a", "b"});
  state_->inputs = inputs;
}

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  for (const auto& [output_pin, other_pin] :
       {std::pair<std::string, std::string>{"a", "b"}, {"b", "a"}}) {
    pins.Set(output_pin, [state, output = output_pin, other = other_pin](const pin::Context& ctx,
                                                                         const Json& data) {
      // Under "index", output "a" reads input "b"; otherwise it reads "a". The debugger gets the
      // source name, not the output name.
      const std::string& source = Indexing(ctx) ? other : output;
      Json value = state->inputs.MustGet(source)(ctx, data);
      state->debugger->Add([&] { return std::make_pair(source, value); });
      return value;
    });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::flip
