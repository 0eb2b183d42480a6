// The "join" transformer: merges a fixed number of inputs into each output. The inputs of output
// "name" are "name0", "name1", ... up to "inputsPerOutput" less one (a negative count means none).
// Strategies: "firstNonEmpty" (the first value that is not null), "arrayJoin" (a list of the values
// that are not null), "stringConcat" (the texts of strings, numbers and list elements joined by a
// separator; a null input listed in "requiredInputs" makes the output null). Values are forwarded
// as they are. Read-only after configuration.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::join {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Exactly the input names; a missing one is reported index by index, output by output.
  void Configure(const pin::Pins& inputs) override;
  // The names of "outputPins".
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// Attributes, in reading order: "outputPins" (strings, at least one: "must have at least one output
// pin"), "inputsPerOutput" (integer), "strategy" (else "unknown strategy type {}"), and for
// "stringConcat" "separator" (string, required) and "requiredInputs" (strings, default empty: the
// indexes as decimal texts).
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::join
