// The "stringop" transformer: one configured text operation (hashing, mapping through a reference
// list, diacritics folding, space and digit clean-up, ordinal numbers as words, replacement,
// truncation, removal of common names) applied to the values of any number of input pins, each
// giving the output pin of the same name.
//
// A string becomes the operation's result, a list the results of its string elements in order
// (other elements passed over); an empty result is no value, and so is a list left empty and any
// other kind of value. Read-only after construction; evaluated by many tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::stringop {

// A text operation; never fails, and an empty result means no value.
using Operation = std::function<std::string(std::string_view)>;

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // The pins must be exactly the names of "inputPins".
  void Configure(const pin::Pins& inputs) override;
  // One output pin per name of "inputPins", working on the input pin of that name.
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// The operation named name, reading its own attributes: "string operation {} not found" for an
// unknown name, "could not create string operation {}: {}" around a constructor's error.
Operation CreateOperation(const std::string& name, const config::RefListProvider& ref_lists,
                          const config::Attributes& attributes);

// Reads "operation" (string, required) and its attributes, then "inputPins" (list of strings,
// required).
std::shared_ptr<Transformer> NewTransformer(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::stringop
