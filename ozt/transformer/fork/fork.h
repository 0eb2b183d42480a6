// The "fork" transformer: offers one copy of every input per condition. A copy carries its input's
// value when its condition holds for the evaluation and null otherwise; "firstSatisfied" lets only
// the first condition that holds through, "anySatisfied" every one that holds. Outputs are named
// by the input name followed by the condition index ("name0", "name1", ...); names are not checked
// for clashes. Values are forwarded as they are. Read-only after configuration.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::fork {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Exactly the pins named in "inputPins".
  void Configure(const pin::Pins& inputs) override;
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// Attributes, in reading order: "inputPins" (strings, at least one: "must have at least one input
// pin"), "conditions" (objects, each with a "type" of "true", "rst" ("ruleSetTypes"), "regex"
// ("sourcePin", "regex") or "equal" ("sourcePin", "equalsPin", "equalsValue" when "equalsPin" is
// empty); else "unknown condition type {}"), "strategy" ("firstSatisfied" or "anySatisfied"; else
// "unknown strategy type {}"). Source and equals pins must be input pins ("condition source pin
// references invalid input pin {}", "condition equals pin references invalid input pin {}").
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::fork
