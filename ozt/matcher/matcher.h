// The matcher contract. A matcher is one step of a rule: Index contributes key parts (and possibly
// value parts) to the rule's index entries, and Matches judges the value parts that two entries
// carry, reading its own parts from the front of each side and handing on what follows.
//
// Matchers are built once while the engine is built and are read-only afterwards; Index and
// Matches may run on many tasks at once. Failures throw platform::errors::Error; a value that the
// matcher requires but the input lacks is an outcome of IndexOrAbsent, not a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ozt/index/index.h"
#include "ozt/resolver/resolver.h"
#include "platform/context/context.h"

namespace ozt::matcher {

// A whole number from 0 to 100; 0 means no match.
using Score = uint8_t;

// The remaining value parts of one side. Rests are always suffixes of the parts given to Matches,
// so they view the caller's storage.
using Parts = std::span<const std::string>;

struct MatchResult {
  Score score = 0;
  Parts rest1;
  Parts rest2;
};

// What indexing one input gives a matcher: an index as Index describes it, or, when a value the
// matcher requires is absent from the input, why (index is then nullopt).
struct IndexOutcome {
  std::optional<index::Index> index;
  std::optional<std::string> absent;

  static IndexOutcome Absent(std::string why) { return {std::nullopt, std::move(why)}; }
};

class Matcher {
 public:
  virtual ~Matcher() = default;

  // The matcher's index for the resolved values: nullopt when the input offers nothing to match
  // on (the rule then gives no keys), an index without keys when the matcher adds nothing. Every
  // key of the index holds the same list of values. A required value that is absent is reported
  // in the outcome; only faults throw.
  virtual IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                                     const resolver::Values& values) const = 0;

  // As IndexOrAbsent, for callers to whom a required value's absence is a failure: it throws the
  // outcome's message.
  std::optional<index::Index> Index(const platform::context::Context& ctx,
                                    const resolver::Values& values) const;

  // Scores the matcher's own parts at the front of both sides and returns what follows them.
  virtual MatchResult Matches(Parts parts1, Parts parts2) const = 0;

  // True when Matches reads just the first part of each side (given both sides have one), its
  // score depends on those two parts alone and it hands on everything after them: a caller may
  // then keep the score of a pair of first parts and reuse it (the rules of a rule set share
  // matchers, and so compare the same pairs again and again).
  virtual bool ReadsFirstPartOnly() const { return false; }

  // The resolvers whose values alone decide IndexOrAbsent, when it reads nothing else (nothing of
  // the context, such as the rule-set type, and no other value); nullopt otherwise. A caller may
  // then reuse an outcome made from equal values of these resolvers under any rule-set type (an
  // absent value and a null one read alike, as to every accessor of resolver::Resolver).
  virtual std::optional<std::vector<std::string>> IndexInputs() const { return std::nullopt; }
};

// Optional second interface: true means the index carries everything in its keys (its values are
// empty lists) and Matches reads no parts, so sharing a key alone is a match.
class KeyOnlyMatcher {
 public:
  virtual ~KeyOnlyMatcher() = default;
  virtual bool IsKeyOnly() const = 0;
};

// Matcher ID -> matcher; unknown IDs throw (the factory's and the engine's messages).
using Provider = std::function<std::shared_ptr<const Matcher>(const std::string& id)>;

}  // namespace ozt::matcher
