/*
 * Turns ID lists into index entries and compares what those entries carry. NewMatcher picks a
 * strategy by name, IndexOrAbsent resolves the list and lets the strategy index it, and Matches
 * has the strategy read both lists back from the value parts before comparing them. The key-only
 * strategies put everything into the keys, so a shared key already decides; the subset strategy
 * also needs the parts its Index wrote.
 */
#include "ozt/matcher/idlist/idlist.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

#include "platform/errors/errors.h"

namespace ozt::matcher::idlist {
namespace {

using platform::errors::Errorf;

// The slash is not escaped, so {"a/b": "c"} and {"a": "b/c"} both give "a/b/c".
std::string EntryText(const std::string& key, const std::string& value) {
  return key + "/" + value;
}

class AnyStrategy : public Strategy {
 public:
  index::Index Index(const IdList& list) const override {
    index::Index idx;
    // Without this key an empty list would have no entry, and two empty lists could not meet.
    if (list.empty()) {
      idx.AddNewEmpty("");
    }
    for (const auto& [key, value] : list) {
      idx.AddNewEmpty(EntryText(key, value));
    }
    return idx;
  }
  bool IsKeyOnly() const override { return true; }
  bool Matches(const IdList&, const IdList&) const override { return true; }
  ValuesResult Values(Parts parts) const override { return ValuesResult{{}, parts}; }
};

class ExactStrategy : public AnyStrategy {
 public:
  index::Index Index(const IdList& list) const override {
    std::vector<std::string> entries;
    entries.reserve(list.size());
    for (const auto& [key, value] : list) {
      entries.push_back(EntryText(key, value));
    }
    // Text order can differ from the map's order: key "a" precedes "a!", but "a!/2" sorts before
    // "a/1" because '!' is below '/'.
    std::sort(entries.begin(), entries.end());
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) joined += '/';
      joined += entries[i];
    }
    index::Index idx;
    idx.AddNewEmpty(joined);
    return idx;
  }
};

class SubsetStrategy : public AnyStrategy {
 public:
  index::Index Index(const IdList& list) const override {
    index::Index idx = AnyStrategy::Index(list);
    std::vector<std::string> parts;
    parts.reserve(1 + 2 * list.size());
    // The count leads so that Values can tell where this list ends and the next matcher's parts
    // begin: {"a": "1", "b": "2"} becomes 2, a, 1, b, 2.
    parts.push_back(std::to_string(list.size()));
    for (const auto& [key, value] : list) {  // ascending byte order of the keys
      parts.push_back(key);
      parts.push_back(value);
    }
    idx.AddValue(parts);
    return idx;
  }
  bool IsKeyOnly() const override { return false; }
  // Only keys held by both lists can disagree, so {"a": "1"} agrees with an empty list. A shared
  // entry is not tested for here; that comes from the shared index key.
  bool Matches(const IdList& list1, const IdList& list2) const override {
    for (const auto& [key, value] : list1) {
      auto it = list2.find(key);
      if (it != list2.end() && it->second != value) return false;
    }
    return true;
  }
  ValuesResult Values(Parts parts) const override {
    if (parts.empty()) {
      throw Errorf("missing entry count of id list");
    }
    const std::string& count_text = parts[0];
    int64_t count = 0;
    auto [end, ec] =
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    // Tested first, because the next condition also holds for an overflow and would report it as a
    // syntax error.
    if (ec == std::errc::result_out_of_range) {
      throw Errorf("invalid entry count \"{}\" of id list: value out of range", count_text);
    }
    // The end pointer catches trailing text: "2x" parses as 2 but stops before the x.
    if (ec != std::errc() || end != count_text.data() + count_text.size()) {
      throw Errorf("invalid entry count \"{}\" of id list: invalid syntax", count_text);
    }
    // Whole pairs behind the count: 4 parts give (4 - 1) / 2 = 1. The bound on count keeps the
    // loop's indexes within parts.
    size_t available = (parts.size() - 1) / 2;
    if (count < 0 || static_cast<uint64_t>(count) > available) {
      throw Errorf("id list announces {} entries but holds {}", count, available);
    }
    ValuesResult result;
    for (int64_t i = 0; i < count; ++i) {
      result.list[parts[1 + 2 * i]] = parts[2 + 2 * i];
    }
    result.rest = parts.subspan(1 + 2 * count);
    return result;
  }
};

using StrategyConstructor = std::function<std::unique_ptr<Strategy>()>;

const std::map<std::string, StrategyConstructor>& Strategies() {
  // Never deleted, so lookups still work while other statics are being destroyed.
  static const auto* strategies = new std::map<std::string, StrategyConstructor>{
      {"any", [] { return std::make_unique<AnyStrategy>(); }},
      {"exact", [] { return std::make_unique<ExactStrategy>(); }},
      {"subset", [] { return std::make_unique<SubsetStrategy>(); }},
  };
  return *strategies;
}

}  // namespace

std::unique_ptr<Strategy> NewStrategy(const std::string& name) {
  auto it = Strategies().find(name);
  if (it == Strategies().end()) return nullptr;
  return it->second();
}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& /*ctx*/,
                                    const resolver::Values& values) const {
  if (must_exist_ && resolver_.Find(values) == nullptr) {
    return IndexOutcome::Absent(resolver::AbsentMessage());
  }
  std::optional<IdList> list = resolver_.StringMap(values, must_exist_);
  return {strategy_->Index(list ? *list : IdList{}), std::nullopt};
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  // Both sides are read before comparing, so malformed parts on either side throw whatever the
  // other holds.
  ValuesResult side1 = strategy_->Values(parts1);
  ValuesResult side2 = strategy_->Values(parts2);
  Score score = strategy_->Matches(side1.list, side2.list) ? 100 : 0;
  return MatchResult{score, side1.rest, side2.rest};
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes) {
  std::string resolver_id = attributes.String("resolverID");
  resolver::Resolver resolver = resolvers(resolver_id);
  bool must_exist = attributes.BoolWithDefault("mustExist", true);
  std::string name = attributes.String("strategy");
  std::unique_ptr<Strategy> strategy = NewStrategy(name);
  // Keeps strategy_ non-null, which Matcher relies on without checking.
  if (strategy == nullptr) {
    throw Errorf("unknown index strategy for matching strategy {}", name);
  }
  return std::make_shared<Matcher>(std::move(resolver), must_exist, std::move(strategy));
}

}  // namespace ozt::matcher::idlist
