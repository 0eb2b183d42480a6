// The "initial" comparer: a given name and its initial compare equal. Two tokens match when they
// are equal, or when one is a single letter (with or without a full stop: "a", "a.") and the other
// begins with that letter ("anna"). Two full names that only share their first letter ("anna",
// "alma") do not match, so a record with an initial can meet its person without letting two
// persons of one family whose names begin alike meet each other. Tokens arrive in one case (the
// resolvers lower them); the one index key is the token's first letter.
//
// With another comparer inside, tokens that it matches match too, with its score, and the keys
// are its keys: a rule that compares a given name within a typo, say, then takes an initial as
// well, without an index key more (the initial and the name meet through the rule's other keys).
#pragma once

#include <memory>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::initial {

class Comparer : public comparer::Comparer {
 public:
  // inner may be null (none).
  explicit Comparer(std::shared_ptr<const comparer::Comparer> inner = nullptr);

  // The inner score when it is not 0; else 100 for equal tokens, or for an initial and a token
  // that begins with it; else 0.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The inner comparer's keys; without one, the token's first letter (none for an empty token).
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override {
    return inner_ != nullptr && inner_->IndexReadsContext();
  }

 private:
  std::shared_ptr<const comparer::Comparer> inner_;
};

// Attributes: "comparerID" (optional; resolved at once through comparers, whose error is passed
// on).
std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes);

}  // namespace ozt::comparer::initial
