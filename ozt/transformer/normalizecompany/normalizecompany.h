// The "normalizecompany" transformer: splits a company name into the name proper ("companyName"),
// its legal form ("legalForm") and other text such as care-of and trading-as parts ("other"). With
// the "country" pin wired, the legal form is given in its canonical form for that country.
//
// Input pins: "default" (the company name, required), "country" (optional). Attribute:
// "legalFormAnywhere" (boolean, default false): look for the legal form anywhere after the first
// word instead of only at the end. Read-only after Configure; evaluated by many tasks at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"

namespace ozt::transformer::normalizecompany {

struct Split {
  std::string company_name;
  std::string legal_form;
  std::string other;
};

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes "default" by name, and "country" when present.
  void Configure(const pin::Pins& inputs) override;
  // "companyName", "legalForm" and "other".
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger,
    const config::Attributes& attributes);

// The split of one company name. Care-of, trading-as and agency keywords are taken off from the
// right, the legal form is split off the rest. country is nullptr when the "country" pin is not
// wired (the legal form stays as written); otherwise the legal form is made canonical for *country
// ("" for an absent country).
Split ProcessValue(std::string_view value, const std::string* country, bool legal_form_anywhere);

}  // namespace ozt::transformer::normalizecompany
