// The "flip" transformer: exchanges its two inputs "a" and "b" while an index rule set evaluates
// and passes them straight otherwise (also when no rule-set type is set), so one configuration can
// store two values under each other's roles. Values are forwarded as they are.
#pragma once

#include <memory>

#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::flip {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Exactly the pins "a" and "b".
  void Configure(const pin::Pins& inputs) override;
  // "a" and "b".
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::flip
