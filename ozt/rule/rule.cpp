#include "ozt/rule/rule.h"

#include <algorithm>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace ozt::rule {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

// The parts of one value of an index list: the record ID and the value parts behind it.
struct ParsedValue {
  std::vector<std::string> parts;  // parts[0] is the record ID
  std::string rest_key;            // identifies the value parts for remembering pair scores
};

ParsedValue ParseValue(const index::Value& value) {
  ParsedValue p;
  p.parts = value.Parts();
  // Each escaped part behind a ':' of its own identifies a list of parts uniquely, also telling
  // no parts from one empty part.
  for (size_t i = 1; i < p.parts.size(); ++i) {
    p.rest_key += ':';
    p.rest_key += index::EscapePart(p.parts[i]);
  }
  return p;
}

}  // namespace

Rule::Rule(std::string id, std::vector<std::shared_ptr<const matcher::Matcher>> matchers,
           std::set<size_t> disabled_index_positions, bool ignore_errors)
    : id_(std::move(id)),
      key_prefix_(index::EscapePart(id_)),
      matchers_(std::move(matchers)),
      disabled_index_(matchers_.size(), false),
      ignore_errors_(ignore_errors) {
  if (matchers_.empty()) throw Errorf("must have at least one matcher");
  for (size_t position : disabled_index_positions) {
    if (position < disabled_index_.size()) disabled_index_[position] = true;
  }
}

const MatcherIndexes::Entry& MatcherIndexes::Get(const platform::context::Context& ctx,
                                                 const matcher::Matcher& matcher,
                                                 const resolver::Values& values) {
  auto [it, fresh] = entries_.try_emplace(&matcher);
  Entry& entry = it->second;
  if (fresh) {
    try {
      entry.index = matcher.Index(ctx, values);
    } catch (const Error&) {
      entry.error = std::current_exception();
      entry.error_is_fault = true;
    } catch (...) {
      entry.error = std::current_exception();
    }
  }
  return entry;
}

index::Index Rule::Index(const platform::context::Context& ctx, const std::string& input_id,
                         const resolver::Values& values, MatcherIndexes* memo) const {
  index::Index idx;
  idx.AddNew(id_, input_id);
  for (size_t i = 0; i < matchers_.size(); ++i) {
    std::optional<index::Index> computed;
    const std::optional<index::Index>* matcher_index = &computed;
    try {
      if (memo != nullptr) {
        const MatcherIndexes::Entry& entry = memo->Get(ctx, *matchers_[i], values);
        // An ignored failure needs no throw: a missing value is common, and throwing is slow.
        if (entry.error_is_fault && ignore_errors_) return index::Index();
        if (entry.error) std::rethrow_exception(entry.error);
        matcher_index = &entry.index;
      } else {
        computed = matchers_[i]->Index(ctx, values);
      }
    } catch (const Error& e) {
      if (ignore_errors_) return index::Index();
      throw platform::errors::Wrapf(e, "rule {}, error from matcher: {}", id_, e.Text());
    }
    if (!*matcher_index) return index::Index();
    // Every key of the index so far is joined with every key of this matcher: the keys of a rule
    // multiply, so two values of many tokens each would give a number of keys (each holding the
    // values) that grows with the product of their lengths.
    if (!disabled_index_[i] && idx.size() * (*matcher_index)->size() > kMaxIndexKeys) {
      platform::log::Warn()
          .Field("ruleID", id_)
          .Field("keys", idx.size() * (*matcher_index)->size())
          .Field("maxKeys", kMaxIndexKeys)
          .Msg("too many index keys for one input, the rule does not index it");
      return index::Index();
    }
    idx = disabled_index_[i] ? std::move(idx).JoinValues(**matcher_index)
                             : std::move(idx).Join(**matcher_index);
  }
  return idx;
}

matcher::Score Rule::ScoreParts(matcher::Parts parts1, matcher::Parts parts2) const {
  unsigned sum = 0;
  for (const auto& m : matchers_) {
    matcher::MatchResult result;
    try {
      result = m->Matches(parts1, parts2);
    } catch (const Error&) {
      if (ignore_errors_) return 0;
      throw;
    }
    if (result.score == 0) return 0;
    sum += result.score;
    parts1 = result.rest1;
    parts2 = result.rest2;
  }
  // The mean, rounded to the nearest whole number with halves up.
  unsigned n = static_cast<unsigned>(matchers_.size());
  return static_cast<matcher::Score>((2 * sum + n) / (2 * n));
}

Scores Rule::Matches(const index::Index& idx1, const index::Index& idx2) const {
  Scores best;
  // The keys of one input hold the same few values over and over: each value text is split once
  // (on first use, so that a malformed value is reported when the comparison reaches it), and its
  // value parts are numbered, so that remembering the score of a pair of them costs no copy of
  // their text.
  struct Split {
    std::vector<std::string> parts;  // parts[0] is the record ID
    size_t rest = 0;                 // the number of the value parts behind the record ID
  };
  std::map<std::string, size_t, std::less<>> rest_numbers;
  std::map<std::string, Split, std::less<>> split1;
  std::map<std::string, Split, std::less<>> split2;
  auto split = [&](std::map<std::string, Split, std::less<>>& cache,
                   const index::Value& value) -> const Split& {
    auto found = cache.find(value.Text());
    if (found != cache.end()) return found->second;
    ParsedValue p = ParseValue(value);
    Split out;
    out.rest = rest_numbers.emplace(std::move(p.rest_key), rest_numbers.size()).first->second;
    out.parts = std::move(p.parts);
    return cache.emplace(value.Text(), std::move(out)).first->second;
  };
  // Scores of value-part pairs already compared in this call.
  std::map<std::pair<size_t, size_t>, matcher::Score> scored;
  for (const auto& [key, values1] : idx1) {
    // The escaped ID is what leads the stored keys, so IDs with a backslash still match.
    if (!key.IsOfRule(key_prefix_)) continue;
    const index::Values* values2 = idx2.Find(key);
    if (values2 == nullptr) continue;
    std::map<std::string, matcher::Score> key_scores;
    for (const index::Value& value1 : values1) {
      const Split& v1 = split(split1, value1);
      matcher::Parts parts1 = matcher::Parts(v1.parts).subspan(1);
      for (const index::Value& value2 : *values2) {
        const Split& v2 = split(split2, value2);
        auto [it, fresh] = scored.emplace(std::make_pair(v1.rest, v2.rest), 0);
        if (fresh) it->second = ScoreParts(parts1, matcher::Parts(v2.parts).subspan(1));
        if (it->second != 0) key_scores[v1.parts[0]] = it->second;
      }
    }
    for (const auto& [record_id, score] : key_scores) {
      matcher::Score& kept = best[record_id];
      kept = std::max(kept, score);
    }
  }
  return best;
}

std::shared_ptr<Rule> NewRule(std::string id, const matcher::Provider& matchers,
                              const std::vector<std::string>& matcher_ids,
                              const config::Attributes& attributes) {
  if (id.find(':') != std::string::npos) {
    throw Errorf("rule id must not include ':'");
  }
  if (matcher_ids.empty()) {
    throw Errorf("must have at least one matcher");
  }
  std::vector<std::string> disabled =
      attributes.StringSliceWithDefault("disableIndexMatcherIDs", {});
  std::vector<std::shared_ptr<const matcher::Matcher>> rule_matchers;
  std::set<size_t> disabled_positions;
  for (size_t i = 0; i < matcher_ids.size(); ++i) {
    rule_matchers.push_back(matchers(matcher_ids[i]));
    if (std::find(disabled.begin(), disabled.end(), matcher_ids[i]) != disabled.end()) {
      disabled_positions.insert(i);
    }
  }
  bool ignore_errors = attributes.Bool("ignoreErrors");
  return std::make_shared<Rule>(std::move(id), std::move(rule_matchers),
                                std::move(disabled_positions), ignore_errors);
}

}  // namespace ozt::rule
