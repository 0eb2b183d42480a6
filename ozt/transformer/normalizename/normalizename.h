// The "normalizename" transformer: splits a person's full name into ten outputs: "fullName" (the
// name as given), the titles by group ("title", "academicTitle", "nobilityTitle"), "firstInitial",
// "firstName", "secondName", "thirdName", "lastName" and "suffix". The optional "language" pin
// names the name's language (Arabic names are transliterated first); without a known language the
// English reader is used.
//
// Input pins: "default" (required), "language" (optional). No attributes. The normaliser of a
// language is made on its first use and kept (at most three in all), under the transformer's
// lock; everything else is read-only after Configure.
#pragma once

#include <memory>

#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::normalizename {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes "default" by name, and "language" when present.
  void Configure(const pin::Pins& inputs) override;
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::normalizename
