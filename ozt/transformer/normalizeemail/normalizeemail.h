// The "normalizeemail" transformer: cleans an e-mail address and splits it into "email" (the
// cleaned address), "local", "domain", "sld" (the domain without its last label), "tld" (the last
// label), and "first" and "last" (a name guessed from the local part). Letter case is kept.
//
// Input pin: "default". Attribute: "removePlus" (boolean, required): remove "+tag" parts from the
// address while cleaning. Read-only after Configure; evaluated by many tasks at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::normalizeemail {

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes "default" by name.
  void Configure(const pin::Pins& inputs) override;
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger,
    const config::Attributes& attributes);

// The cleaned text: white space removed, the address between "<" and ">" of a name-address form,
// the first of several addresses, and, with remove_plus, without plus tags.
std::string Clean(std::string_view text, bool remove_plus);

// A "+" and what follows it up to the next "@" (which stays), or to the end, removed.
std::string RemovePlusTags(std::string_view text);

// Longer than 2 bytes, with exactly one "@" from the second to the last but one character.
bool IsValid(std::string_view address);

}  // namespace ozt::transformer::normalizeemail
