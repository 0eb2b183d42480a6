#include "ozt/rule/rule.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace ozt::rule {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

// A value text of an index list cut at its first unescaped ':' into the record ID and the escaped
// value parts behind it (the text from that ':' on, so that no parts and one empty part differ).
struct CutValue {
  std::string_view id;    // Escaped.
  std::string_view rest;  // Empty when the value has no parts behind the ID.
  bool id_escaped = false;
};

// Throws the errors of index::SplitParts for a malformed escape inside the record ID.
CutValue Cut(std::string_view text) {
  CutValue cut;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') break;
    if (c != '\\') continue;
    if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != ':')) {
      index::SplitParts(text);  // Names the fault of the whole value.
      throw Errorf("unexpected escape sequence in value {}", text);
    }
    cut.id_escaped = true;
    ++i;
  }
  cut.id = text.substr(0, i);
  cut.rest = text.substr(i);
  return cut;
}

// Appends the parts of rest (the escaped parts of value behind the ID and its ':') to the work
// space's lists: each unescaped, and as it reads. Throws the errors of index::SplitParts for the
// whole value on a malformed escape.
void SplitRest(std::string_view value, std::string_view rest, MatchScratch::Work& w) {
  auto next = [&w]() -> std::string& {
    if (w.used == w.parts.size()) {
      w.parts.emplace_back();
      w.escaped.emplace_back();
    }
    std::string& part = w.parts[w.used];
    part.clear();
    return part;
  };
  size_t start = 0;
  if (rest.find('\\') == std::string_view::npos) {
    while (true) {
      const size_t colon = rest.find(':', start);
      const std::string_view text = rest.substr(start, colon - start);
      next().assign(text);
      w.escaped[w.used++] = text;
      if (colon == std::string_view::npos) return;
      start = colon + 1;
    }
  }
  std::string* part = &next();
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      w.escaped[w.used++] = rest.substr(start, i - start);
      start = i + 1;
      part = &next();
    } else if (c == '\\') {
      if (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != ':')) {
        index::SplitParts(value);  // Names the fault of the whole value.
        throw Errorf("unexpected escape sequence in value {}", value);
      }
      part->push_back(rest[++i]);
    } else {
      part->push_back(c);
    }
  }
  w.escaped[w.used++] = rest.substr(start);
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
  index_inputs_.reserve(matchers_.size());
  for (const auto& m : matchers_) index_inputs_.push_back(m->IndexInputs());
  for (size_t position : disabled_index_positions) {
    if (position < disabled_index_.size()) disabled_index_[position] = true;
  }
}

const index::Index* Rule::MatcherIndex(const platform::context::Context& ctx,
                                       const resolver::Values& values, MatcherIndexes& memo,
                                       size_t i, bool* lists_equal) const {
  const std::optional<std::vector<std::string>>& inputs = index_inputs_[i];
  const MatcherIndexes::Entry& entry =
      memo.Get(ctx, *matchers_[i], values, inputs ? &*inputs : nullptr);
  if (entry.error) {
    // An ignored failure needs no throw.
    if (entry.error_is_failure && ignore_errors_) return nullptr;
    try {
      std::rethrow_exception(entry.error);
    } catch (const Error& e) {
      throw platform::errors::Wrapf(e, "rule {}, error from matcher: {}", id_, e.Text());
    }
  }
  const matcher::IndexOutcome& outcome = entry.outcome;
  // A required value that the input lacks: common, so an outcome rather than a throw, and a
  // failure only to a rule that does not ignore errors.
  if (outcome.absent) {
    if (ignore_errors_) return nullptr;
    const Error absent(*outcome.absent);
    throw platform::errors::Wrapf(absent, "rule {}, error from matcher: {}", id_, *outcome.absent);
  }
  if (lists_equal != nullptr) *lists_equal = entry.lists_equal;
  return outcome.index ? &*outcome.index : nullptr;
}

namespace {

// One matcher's index among those whose keys a rule builds at once (Rule::Index).
struct KeyStep {
  const index::Index* index;
  bool keyed;                            // Its keys take part in the rule's keys.
  index::Index::Map::const_iterator at;  // The key of the combination being built.
};
// A rule has a handful of matchers: the steps live on the stack.
using KeySteps = boost::container::small_vector<KeyStep, 8>;

// The values: the input's escaped ID followed by one value of the first key's list of every
// matcher in turn, every combination (the first matcher's values varying slowest), each text made
// at once.
index::Values CombinedValues(const KeySteps& steps, const std::string& id) {
  boost::container::small_vector<const index::Values*, 8> lists;
  size_t count = 1;
  for (const KeyStep& step : steps) {
    const index::Values& list = step.index->begin()->second;
    if (list.empty()) continue;
    lists.push_back(&list);
    count *= list.size();
  }
  index::Values combined;
  combined.reserve(count);
  boost::container::small_vector<size_t, 8> at(lists.size(), 0);
  while (true) {
    size_t size = id.size();
    for (size_t l = 0; l < lists.size(); ++l) size += 1 + (*lists[l])[at[l]].Text().size();
    std::string text;
    text.reserve(size);
    text.append(id);
    for (size_t l = 0; l < lists.size(); ++l) text.append(1, ':').append((*lists[l])[at[l]].Text());
    combined.emplace_back(std::move(text));
    // The next combination: the last list's value first.
    size_t l = lists.size();
    while (l > 0 && ++at[l - 1] == lists[l - 1]->size()) at[--l] = 0;
    if (l == 0) break;
  }
  return combined;
}

// The keys: the prefix and one key of every keyed step, every combination (the first step's keys
// varying slowest), keys of them in all; each holds the values.
index::Index CombinedKeys(KeySteps& steps, const std::string& prefix, size_t keys,
                          index::Values values) {
  index::Index idx;
  size_t made = 0;
  while (true) {
    size_t size = prefix.size();
    for (const KeyStep& step : steps) {
      if (step.keyed) size += 1 + step.at->first.Text().size();
    }
    std::string text;
    text.reserve(size);
    text.append(prefix);
    for (const KeyStep& step : steps) {
      if (step.keyed) text.append(1, ':').append(step.at->first.Text());
    }
    ++made;
    idx.AddNewRaw(index::Key(std::move(text)), made == keys ? std::move(values) : values);
    // The next combination: the last matcher's key first.
    size_t k = steps.size();
    while (k > 0) {
      KeyStep& step = steps[k - 1];
      if (step.keyed && ++step.at != step.index->end()) break;
      step.at = step.index->begin();
      --k;
    }
    if (k == 0) break;
  }
  return idx;
}

}  // namespace

index::Index Rule::Index(const platform::context::Context& ctx, const std::string& input_id,
                         const resolver::Values& values, MatcherIndexes* memo) const {
  if (memo == nullptr) {
    // A memo of its own (made only here: it is large, and most callers bring theirs).
    MatcherIndexes own;
    return Index(ctx, input_id, values, &own);
  }
  // The keys are built at once: the rule ID and one key of each matcher that gives keys (in the
  // matchers' order, each key's text as it is), every combination. Joining step by step (see
  // JoinedIndex) gives the same keys as long as no two keys of a step read the same, which the
  // number of distinct keys at the end tells; then every key holds the same values, because
  // every key of one matcher's index holds the same list (checked here, as the step-by-step
  // join reads each key's own list for a matcher whose parts are keys).
  KeySteps steps;
  size_t keys = 1;
  for (size_t i = 0; i < matchers_.size(); ++i) {
    bool lists_equal = true;
    const index::Index* m = MatcherIndex(ctx, values, *memo, i, &lists_equal);
    if (m == nullptr) return index::Index();
    if (m->empty()) continue;  // A matcher that adds nothing leaves keys and values as they are.
    if (!disabled_index_[i]) {
      // Every key of the index so far is joined with every key of this matcher: the keys of a
      // rule multiply, so two values of many tokens each would give a number of keys (each
      // holding the values) that grows with the product of their lengths.
      if (keys * m->size() > kMaxIndexKeys) return JoinedIndex(ctx, input_id, values, *memo);
      keys *= m->size();
      if (!lists_equal) return JoinedIndex(ctx, input_id, values, *memo);
    }
    steps.push_back({m, !disabled_index_[i], m->begin()});
  }
  index::Index idx =
      CombinedKeys(steps, key_prefix_, keys, CombinedValues(steps, memo->EscapedID(input_id)));
  if (idx.size() != keys) return JoinedIndex(ctx, input_id, values, *memo);
  return idx;
}

index::Index Rule::JoinedIndex(const platform::context::Context& ctx, const std::string& input_id,
                               const resolver::Values& values, MatcherIndexes& memo) const {
  index::Index idx;
  idx.AddNewRaw(index::Key(key_prefix_), {index::Value(index::EscapePart(input_id))});
  for (size_t i = 0; i < matchers_.size(); ++i) {
    const index::Index* matcher_index = MatcherIndex(ctx, values, memo, i);
    if (matcher_index == nullptr) return index::Index();
    if (!disabled_index_[i] && idx.size() * matcher_index->size() > kMaxIndexKeys) {
      platform::log::Warn()
          .Field("ruleID", id_)
          .Field("keys", idx.size() * matcher_index->size())
          .Field("maxKeys", kMaxIndexKeys)
          .Msg("too many index keys for one input, the rule does not index it");
      return index::Index();
    }
    idx = disabled_index_[i] ? std::move(idx).JoinValues(*matcher_index)
                             : std::move(idx).Join(*matcher_index);
  }
  return idx;
}

matcher::Score Rule::ScoreParts(matcher::Parts parts1, matcher::Parts parts2,
                                const std::string_view* escaped1, const std::string_view* escaped2,
                                MatchScratch& scratch) const {
  unsigned sum = 0;
  const std::vector<uint8_t>* sharing = scratch.CurrentSharing();
  for (size_t i = 0; i < matchers_.size(); ++i) {
    const matcher::Matcher* m = matchers_[i].get();
    matcher::MatchResult result;
    matcher::Score* kept = nullptr;
    const uint8_t shared =
        sharing == nullptr ? MatchScratch::kFind | MatchScratch::kKeep : (*sharing)[i];
    if (shared != 0 && m->ReadsFirstPartOnly() && !parts1.empty() && !parts2.empty()) {
      kept = scratch.Kept(m, *escaped1, *escaped2, (shared & MatchScratch::kKeep) != 0);
    }
    if (kept != nullptr && *kept != MatchScratch::kNoScore) {
      result = {*kept, parts1.subspan(1), parts2.subspan(1)};
    } else {
      try {
        result = m->Matches(parts1, parts2);
      } catch (const Error&) {
        if (ignore_errors_) return 0;
        throw;
      }
      // The matcher does not reach the scratch: the place is still valid.
      if (kept != nullptr) *kept = result.score;
    }
    if (result.score == 0) return 0;
    sum += result.score;
    escaped1 += parts1.size() - result.rest1.size();
    escaped2 += parts2.size() - result.rest2.size();
    parts1 = result.rest1;
    parts2 = result.rest2;
  }
  // The mean, rounded to the nearest whole number with halves up.
  unsigned n = static_cast<unsigned>(matchers_.size());
  return static_cast<matcher::Score>((2 * sum + n) / (2 * n));
}

Scores Rule::Matches(const index::Index& idx1, const index::Index& idx2) const {
  MatchScratch scratch;
  std::vector<RecordScore> found;
  MatchesInto(idx1, idx2, scratch, found);
  Scores best;
  for (const RecordScore& r : found) best.emplace(std::string(r.record_id), r.score);
  return best;
}

void Rule::MatchesInto(const index::Index& idx1, const index::Index& idx2, MatchScratch& scratch,
                       std::vector<RecordScore>& out) const {
  MatchesInto(index::IndexView(idx1), idx2, scratch, out);
}

namespace {

// One rule's comparison of two indexes, key by key, in the scratch's work space. The candidates
// under one key often share their value parts (many records of one person): the values are grouped
// by the text of their parts behind the record ID, each distinct text split once and numbered (on
// first use, so that a malformed value is reported when the comparison reaches it), and a pair of
// numbers is scored once. A record ID is only viewed, never copied, unless it holds an escape.
//
// Under one key the last pair scoring above 0 counts; over all keys the best. A record joining a
// large entity is compared with every record of it: the state lives in an array rather than in
// one hash node per record and rule.
class Comparison {
 public:
  explicit Comparison(MatchScratch& scratch) : scratch_(scratch), w_(scratch.RuleWork()) {
    w_.side1.numbers.Clear();
    w_.side1.spans.clear();
    w_.side2.numbers.Clear();
    w_.side2.spans.clear();
    w_.used = 0;
    w_.scored.Clear();
    w_.best.clear();
    w_.matched.clear();
  }

  // Compares the values of the next key both sides hold. score(span1, span2) scores two value
  // texts by their parts in the work space.
  template <class Score>
  void Key(std::span<const std::string_view> values1, const index::Values& values2, Score score) {
    ++key_number_;
    w_.numbers2.clear();
    for (std::string_view value1 : values1) {
      std::string_view record_id;
      const uint32_t n1 = Read(w_.side1, last1_, value1, &record_id);
      MatchScratch::Work::Best* best = nullptr;
      for (size_t j = 0; j < values2.size(); ++j) {
        // The values of the other side are read with the first value of this side, in the same
        // order as before each of them was compared: a malformed value fails at the same point.
        if (j == w_.numbers2.size()) {
          w_.numbers2.push_back(Read(w_.side2, last2_, values2[j].Text(), nullptr));
        }
        const uint32_t n2 = w_.numbers2[j];
        auto [kept, fresh] = w_.scored.TryEmplace((uint64_t{n1} << 32) | n2, 0);
        if (fresh) {
          const matcher::Score scored = score(w_.side1.spans[n1], w_.side2.spans[n2]);
          // Scoring inserts nothing into the table: the pointer is still valid.
          *kept = scored;
        }
        if (*kept == 0) continue;
        if (best == nullptr) best = &BestOf(record_id);
        if (best->key != key_number_) {
          best->done = std::max(best->done, best->current);
          best->key = key_number_;
        }
        best->current = *kept;
      }
    }
  }

  // Appends every record matched once, with its best score.
  void AppendMatched(std::vector<RecordScore>& out) const {
    out.reserve(out.size() + w_.matched.size());
    const std::vector<std::string_view>& ids = scratch_.RecordIDs();
    for (uint32_t record : w_.matched) {
      const MatchScratch::Work::Best& b = w_.best[record];
      out.push_back({ids[record], std::max(b.done, b.current), record});
    }
  }

 private:
  // The last text read on a side: the candidates of one person come with equal texts one after
  // the other, and a text equal to the last one has its number without a look-up.
  struct LastRead {
    std::string_view rest;
    uint32_t number = UINT32_MAX;  // none yet
  };

  // The number of the value's parts on side (split on first sight); with id, its record ID.
  uint32_t Read(MatchScratch::Side& side, LastRead& last, std::string_view value,
                std::string_view* id) {
    const CutValue cut = Cut(value);
    uint32_t number = last.number;
    if (number == UINT32_MAX || cut.rest != last.rest) {
      auto [slot, fresh] =
          side.numbers.TryEmplace(cut.rest, static_cast<uint32_t>(side.spans.size()));
      if (fresh) {
        const auto begin = static_cast<uint32_t>(w_.used);
        if (!cut.rest.empty()) SplitRest(value, cut.rest.substr(1), w_);
        side.spans.push_back({begin, static_cast<uint32_t>(w_.used)});
      }
      number = *slot;
      last = LastRead{.rest = cut.rest, .number = number};
    }
    if (id != nullptr) {
      *id = cut.id_escaped ? scratch_.Own(std::move(index::SplitParts(cut.id).front())) : cut.id;
    }
    return number;
  }

  // The state of the record, numbered on first sight. The candidates under each key, and under
  // the keys of the rules after this one, mostly come in the order in which their records were
  // first numbered: the record after the last one found is tried before the table.
  MatchScratch::Work::Best& BestOf(std::string_view record_id) {
    const std::vector<std::string_view>& numbered = scratch_.RecordIDs();
    const uint32_t record = next_record_ < numbered.size() && numbered[next_record_] == record_id
                                ? next_record_
                                : scratch_.RecordNumber(record_id);
    next_record_ = record + 1;
    if (record >= w_.best.size()) w_.best.resize(size_t{record} + 1);
    MatchScratch::Work::Best& best = w_.best[record];
    if (best.key == 0) w_.matched.push_back(record);
    return best;
  }

  MatchScratch& scratch_;
  MatchScratch::Work& w_;
  LastRead last1_;
  LastRead last2_;
  uint32_t key_number_ = 0;
  uint32_t next_record_ = 0;
};

}  // namespace

void Rule::MatchesInto(const index::IndexView& idx1, const index::Index& idx2,
                       MatchScratch& scratch, std::vector<RecordScore>& out) const {
  Comparison comparison(scratch);
  const MatchScratch::Work& w = scratch.RuleWork();
  auto score = [&](MatchScratch::Side::Span s1, MatchScratch::Side::Span s2) {
    return ScoreParts(matcher::Parts(w.parts.data() + s1.begin, s1.end - s1.begin),
                      matcher::Parts(w.parts.data() + s2.begin, s2.end - s2.begin),
                      w.escaped.data() + s1.begin, w.escaped.data() + s2.begin, scratch);
  };
  for (size_t k = 0; k < idx1.size(); ++k) {
    const auto [key, values1] = idx1[k];
    // The escaped ID is what leads the stored keys, so IDs with a backslash still match.
    if (key.size() <= key_prefix_.size() || !key.starts_with(key_prefix_) ||
        key[key_prefix_.size()] != ':') {
      continue;
    }
    if (const index::Values* values2 = idx2.Find(key)) comparison.Key(values1, *values2, score);
  }
  comparison.AppendMatched(out);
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
