/*
 * Applies a configured tokenizer to the text of the pin "default". NewTransformer fills the shared
 * state, OutputPins makes a pin that holds on to it, and Configure later stores the input pin
 * there, where the output pin looks it up on each evaluation.
 */
#include "ozt/transformer/tokenize/tokenize.h"

#include <string>

namespace ozt::transformer::tokenize {

using Json = platform::json::Json;

struct Transformer::State {
  std::shared_ptr<const tokenizer::Tokenizer> tokenizer;  // shared, safe for concurrent use
  pin::Pin input;                                         // "default", bound by Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) { state_->input = inputs.Get("default"); }

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  pins.Set("default", [state](const pin::Context& ctx, const Json& data) {
    // An input that is not bound yet counts as null.
    Json value = state->input ? state->input(ctx, data) : Json();
    Json result;
    if (value.is_string()) {
      std::vector<std::string> tokens =
          state->tokenizer->Tokenize(value.get_ref<const std::string&>());
      // Without tokens the result stays null and does not become an empty list.
      if (!tokens.empty()) result = Json(std::move(tokens));
    }
    // Null results are reported too. The callable refers to the local result, so it must not be
    // run after this evaluation returns.
    state->debugger->Add([&] { return std::make_pair(std::string("default"), result); });
    return result;
  });
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const tokenizer::Provider& tokenizers, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->tokenizer = tokenizers(attributes.String("tokenizerID"));
  // The output pin calls the debugger without a check, so a null one is replaced here.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::tokenize
