// The "normalizephonenumber" transformer: reads a phone number with a country (a name or code) and
// gives its national significant number ("nationalNumber"), its country calling code
// ("countryCode") and its E.164 form ("e164"). A number that does not parse gives null; the empty
// string as number gives the empty string.
//
// Input pins: "number" and "country", both required. No attributes. Read-only after Configure;
// evaluated by many tasks at once.
#pragma once

#include <memory>

#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::normalizephonenumber {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes "number" and then "country" by name.
  void Configure(const pin::Pins& inputs) override;
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::normalizephonenumber
