// The "arrayop" transformer: applies one list operation ("sort", "slice", "unique", "extract",
// "verifysize") to each of its inputs separately and offers one output per input, under the
// input's name. A list is handed to the operation, null as an empty list; any other value gives
// null. An empty result is null. No operation changes the list it is given. Read-only after
// configuration.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::arrayop {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Exactly the pins named in "inputPins".
  void Configure(const pin::Pins& inputs) override;
  // One per input, under the same name.
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// Attributes, in reading order: "operation" (string, required; the operation reads its own
// attributes from the same object: "array operation {} not found", "could not create array
// operation {}: {}"), "inputPins" (strings, required).
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::arrayop
