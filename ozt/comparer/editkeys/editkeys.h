// The "editkeys" comparer: another comparer's decision, with index keys under which any two tokens
// one edit apart (a character inserted, dropped, replaced, or two neighbours swapped) meet, while
// tokens that differ more rarely do. It blocks a comparison within a typo without a key that
// gathers a fixed share of all tokens (a first letter, say), so the candidates a token meets stay
// few however many tokens are stored.
//
// A token of N characters is cut into `parts` pieces of near-equal length; the window of a piece
// is the piece and the last character before it. A stored token ("index" rule sets) has one key
// per piece: the piece's number and the token with the window left out. One edit falls within one
// window (a swap across two pieces within the later one's window), so the other characters stay
// and read the same in the edited token once the window is widened or narrowed by the change of
// length. A looked-up token (every other rule-set type) therefore has, for each length N that a
// token one edit away can have (its own length and one less or more, at least 1), the keys that a
// stored token of length N would have if it met: the same cut with the window widened by the
// difference of lengths (with two parts, at most four distinct keys). The keys do not name N: the
// length of what is kept tells it nearly, and two cuts that read alike only meet more tokens.
// Characters are UTF-8 runes; a byte that starts no valid rune counts as one character. An empty
// token has no key.
//
// Stored keys must read the same on every run: the cut depends on N and `parts` only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::editkeys {

// The keys of a stored token (lookup = false) or of a looked-up one (lookup = true), each once,
// in no significant order. parts is at least 2.
std::vector<std::string> Keys(const std::string& token, int64_t parts, bool lookup);

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // inner: not null; parts: at least 2.
  Comparer(std::shared_ptr<const comparer::Comparer> inner, int64_t parts);

  // The inner comparer's score; its errors are thrown.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // Keys(token, parts, rule-set type != "index"); throws "missing rule set type context" when
  // the context names no rule-set type. Options are not read.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  // What the inner comparer answers.
  bool IsCompareMandatory() const override;

 private:
  std::shared_ptr<const comparer::Comparer> inner_;
  int64_t parts_;
};

// Attributes: "comparerID" (resolved at once through comparers, whose error is passed on) and
// "parts" (integer, default 2; below 2 is refused: "parts ({}) must be at least 2").
std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes);

}  // namespace ozt::comparer::editkeys
