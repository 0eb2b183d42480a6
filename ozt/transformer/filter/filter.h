// The "filter" transformer: keeps or drops values by a list of texts, given inline or taken from
// the "token" column of a reference list. Strings and integers are looked up by their text (byte
// for byte); a list is filtered element by element; other values are not looked up and pass only
// when dropping. Read-only after configuration.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/debug/debug.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::filter {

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

// Attributes, in reading order: "filterOut" (boolean, required; true drops the listed values),
// "values" (strings, default empty), "valuesReferenceListID" (string, read only when "values" is
// absent or empty; the reference list whose "token" column becomes the list; the provider's error
// is passed on).
std::shared_ptr<Transformer> NewTransformer(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

}  // namespace ozt::transformer::filter
