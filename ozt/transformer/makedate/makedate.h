// The "makedate" transformer: assembles a date YYYY-MM-DD from a full date text ("full", split at
// "-") and separate "year", "month" and "day" values, which fill the parts the full text left at
// 0. Strings are read as they are and floats by their whole part; integers and other values count
// as empty. Parts are padded with zeros (the year to four digits, month and day to two); with
// "validate" an invalid calendar date makes every output null. Read-only after configuration.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::makedate {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes whichever of "full", "year", "month" and "day" is wired and ignores other pins; none of
  // them fails with "must have at least one pin configured".
  void Configure(const pin::Pins& inputs) override;
  // "full", "year", "month" and "day".
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// Attribute "validate" (boolean, default false).
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::makedate
