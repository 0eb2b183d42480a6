// The matcher indexes of one input, computed once for all rules that share a matcher
// (MatcherIndexes), and those kept across the rule-set types of one input (SharedMatcherIndexes).
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozt/index/index.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"
#include "platform/containers/flat_map.h"
#include "platform/context/context.h"

namespace ozt::rule {

using platform::containers::FlatMap;

// What indexing one input gives one matcher: its outcome, or its failure.
struct MatcherEntry {
  matcher::IndexOutcome outcome;
  std::exception_ptr error;  // The matcher's failure, or null.
  // The failure is a platform::errors::Error, which a rule that ignores errors passes over;
  // anything else is a fault and reaches every rule that asks.
  bool error_is_failure = false;
  // Every key of the outcome's index holds the same list of values (as the matcher contract
  // says; checked once per entry, as each rule that uses the entry relies on it).
  bool lists_equal = true;
};

// The entries of the matchers whose index depends on the values of their inputs alone
// (Matcher::IndexInputs), each with those values, kept for all rule-set types of one input: an
// entry serves any later request with equal values. Kept entries never move. Used by one task at
// a time.
//
// While the holder names the inputs whose values may vary (SetVaryingInputs), it vouches that every
// other input keeps one value for as long as it keeps the entries: an entry kept then holds, and
// is compared by, the values of its varying inputs only, and serves only while the same list is
// named. Without the names (the default), entries hold and are compared by all their values.
class SharedMatcherIndexes {
 public:
  // The resolver IDs whose values may vary, or nullptr: every value may vary. Viewed, not copied;
  // the list must outlive its use.
  void SetVaryingInputs(const std::vector<std::string>* varying) { varying_ = varying; }

  // The entry kept for the matcher and equal values of the inputs, or nullptr.
  const MatcherEntry* Find(const matcher::Matcher* m, const std::vector<std::string>& inputs,
                           const resolver::Values& values) const;
  const MatcherEntry* Keep(const matcher::Matcher* m, const std::vector<std::string>& inputs,
                           const resolver::Values& values, MatcherEntry entry);

 private:
  struct Kept {
    const matcher::Matcher* matcher = nullptr;
    // Per input: its value, null when absent; null as well for an input that was steady when the
    // entry was kept, and empty when every input was.
    boost::container::small_vector<platform::json::Json, 2> values;
    const std::vector<std::string>* varying = nullptr;  // The list named when it was kept.
    uint32_t next = 0;  // 1 + the position of the entry kept before it for its matcher; 0: none.
    MatcherEntry entry;
  };
  // Entries live in blocks of kBlock made as needed: growing moves no entry, and the few dozen
  // entries of an input take a block or two instead of a heap block each.
  static constexpr size_t kBlock = 16;
  bool Varies(const std::string& input) const;
  const Kept& At(uint32_t position) const { return blocks_[position / kBlock][position % kBlock]; }

  const std::vector<std::string>* varying_ = nullptr;
  // By matcher: 1 + the position of its latest entry (an input keeps a few dozen entries, looked
  // for a few times each).
  FlatMap<const matcher::Matcher*, uint32_t, std::hash<const matcher::Matcher*>> latest_{64};
  std::vector<std::unique_ptr<Kept[]>> blocks_;
  uint32_t kept_ = 0;  // Entries kept, at positions 0 to kept_ - 1.
};

// The matcher indexes of one input, each computed once for all rules that share the matcher. A
// matcher's index depends only on the evaluation context and the resolved values, so one memo is
// valid for one input, one context and one set of values: the rules of one rule set indexing one
// input. A matcher's failure, or the absence of a value it requires, is kept as well, for every
// rule that asks. With a shared memo, the entries of matchers that give their inputs come from
// it, or go into it. Used by one task at a time.
class MatcherIndexes {
 public:
  using Entry = MatcherEntry;

  explicit MatcherIndexes(SharedMatcherIndexes* shared = nullptr) : shared_(shared) {}

  // The matcher's index for the values, or its failure, computed on first request. inputs: the
  // matcher's IndexInputs, or nullptr for none.
  const Entry& Get(const platform::context::Context& ctx, const matcher::Matcher& matcher,
                   const resolver::Values& values,
                   const std::vector<std::string>* inputs = nullptr);
  // The input's ID as a part of index values (index::EscapePart), made once for the input.
  const std::string& EscapedID(const std::string& input_id);

 private:
  SharedMatcherIndexes* shared_;  // May be null.
  // Each matcher asked so far with its entry (in own_ or shared_): the rules of a rule set share a
  // few dozen matchers, held without growing.
  FlatMap<const matcher::Matcher*, const Entry*, std::hash<const matcher::Matcher*>> asked_{64};
  // A deque, made on first use: growing it moves no entry (with a shared memo it is rarely used,
  // and an empty deque takes two heap blocks already).
  std::optional<std::deque<Entry>> own_;
  std::optional<std::pair<std::string, std::string>> escaped_id_;  // The last ID, escaped.
};

}  // namespace ozt::rule
