// The "tokenize" transformer: turns a text into the list of its tokens with a configured
// tokenizer. Anything but a string, and a string without tokens, gives null.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/tokenizer/tokenizer.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::tokenize {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes the pin "default" by name.
  void Configure(const pin::Pins& inputs) override;
  // "default".
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pin.
};

// Attribute "tokenizerID" (string, required), fetched at once from the provider (whose error for
// an unknown ID is passed on).
std::shared_ptr<Transformer> NewTransformer(
    const tokenizer::Provider& tokenizers, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::tokenize
