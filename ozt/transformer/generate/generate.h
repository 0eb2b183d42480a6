// The "generate" transformer: yields a value that does not depend on the input: all numbers of a
// range ("numberrange"), a random number of a range ("randomnumber") or a fixed text ("static").
// The empty text is null. Its input pin "default" is evaluated and its value disregarded.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::generate {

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

// Attributes: "strategy" (string, required; "generate strategy {} not found"), then the strategy's
// own from the same object ("could not create generate strategy {}: {}").
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::generate
