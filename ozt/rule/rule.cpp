#include "ozt/rule/rule.h"

#include <algorithm>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cstdint>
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

matcher::Score* MatchScratch::Kept(const matcher::Matcher* m, std::string_view part1,
                                   std::string_view part2, bool add) {
  const PairView key{m, part1, part2};
  return add ? scores_.TryEmplace(key, kNoScore).first : scores_.Find(key);
}

std::string_view MatchScratch::Own(std::string id) {
  if (owned_used_ == owned_ids_.size()) owned_ids_.emplace_back();
  std::string& owned = owned_ids_[owned_used_++];
  owned = std::move(id);
  return owned;
}

uint32_t MatchScratch::RecordNumber(std::string_view id) {
  auto [number, fresh] = record_numbers_.TryEmplace(id, static_cast<uint32_t>(record_ids_.size()));
  if (fresh) record_ids_.push_back(id);
  return *number;
}

void MatchScratch::Reset() {
  scores_.Clear();
  sharing_ = nullptr;
  owned_used_ = 0;
  record_numbers_.Clear();
  record_ids_.clear();
}

size_t MatchScratch::PairHash::operator()(const PairView& k) const {
  const size_t h1 = std::hash<std::string_view>()(k.part1);
  const size_t h2 = std::hash<std::string_view>()(k.part2);
  const size_t hm = std::hash<const void*>()(k.matcher);
  return (hm * 0x9e3779b97f4a7c15ULL) ^ (h1 + 0x9e3779b97f4a7c15ULL + (h2 << 6) + (h2 >> 2));
}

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

namespace {

// Whether the kept value of an input equals its value now; an absent value and a null one are
// alike.
bool SameValue(const platform::json::Json& kept, const std::string& input,
               const resolver::Values& values) {
  auto it = values.find(input);
  const bool absent = it == values.end() || it->second.is_null();
  return absent ? kept.is_null() : kept == it->second;
}

}  // namespace

size_t SharedMatcherIndexes::Bucket(const matcher::Matcher* m) {
  const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h >> (64 - std::countr_zero(kBuckets)));
}

bool SharedMatcherIndexes::Varies(const std::string& input) const {
  return varying_ == nullptr ||
         std::find(varying_->begin(), varying_->end(), input) != varying_->end();
}

const MatcherEntry* SharedMatcherIndexes::Find(const matcher::Matcher* m,
                                               const std::vector<std::string>& inputs,
                                               const resolver::Values& values) const {
  for (uint32_t at = heads_[Bucket(m)]; at != 0;) {
    const Kept& kept = At(at - 1);
    at = kept.next;
    if (kept.matcher != m) continue;
    // An entry kept under names holds no value of its steady inputs: it serves while those stay
    // steady, under the same names.
    if (kept.varying != nullptr && kept.varying != varying_) continue;
    bool same = true;
    for (size_t k = 0; k < inputs.size() && same; ++k) {
      if (kept.varying != nullptr && !Varies(inputs[k])) continue;
      same = SameValue(kept.values[k], inputs[k], values);
    }
    if (same) return &kept.entry;
  }
  return nullptr;
}

const MatcherEntry* SharedMatcherIndexes::Keep(const matcher::Matcher* m,
                                               const std::vector<std::string>& inputs,
                                               const resolver::Values& values, MatcherEntry entry) {
  if (kept_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Kept[]>(kBlock));
  Kept& kept = blocks_[kept_ / kBlock][kept_ % kBlock];
  ++kept_;
  kept.matcher = m;
  kept.entry = std::move(entry);
  kept.varying = varying_;
  uint32_t& head = heads_[Bucket(m)];
  kept.next = head;
  head = kept_;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!Varies(inputs[k])) continue;
    // Sized at the first value it holds: an entry of steady inputs only holds none.
    if (kept.values.empty()) kept.values.resize(inputs.size());
    if (auto it = values.find(inputs[k]); it != values.end()) kept.values[k] = it->second;
  }
  return &kept.entry;
}

const MatcherIndexes::Entry& MatcherIndexes::Get(const platform::context::Context& ctx,
                                                 const matcher::Matcher& matcher,
                                                 const resolver::Values& values,
                                                 const std::vector<std::string>* inputs) {
  uint32_t& head = heads_[SharedMatcherIndexes::Bucket(&matcher)];
  for (uint32_t at = head; at != 0; at = asked_[at - 1].next) {
    if (asked_[at - 1].matcher == &matcher) return *asked_[at - 1].entry;
  }
  if (asked_.empty()) asked_.reserve(32);
  auto remember = [&](const Entry* entry) {
    asked_.push_back({&matcher, entry, head});
    head = static_cast<uint32_t>(asked_.size());
  };
  const bool shared = shared_ != nullptr && inputs != nullptr;
  if (shared) {
    if (const Entry* kept = shared_->Find(&matcher, *inputs, values)) {
      remember(kept);
      return *kept;
    }
  }
  Entry entry;
  try {
    entry.outcome = matcher.IndexOrAbsent(ctx, values);
    if (const auto& idx = entry.outcome.index; idx && !idx->empty()) {
      const index::Values& first = idx->begin()->second;
      for (const auto& [key, list] : *idx) {
        if (list != first) {
          entry.lists_equal = false;
          break;
        }
      }
    }
  } catch (const Error&) {
    entry.error = std::current_exception();
    entry.error_is_fault = true;
  } catch (...) {
    entry.error = std::current_exception();
  }
  const Entry* made = shared ? shared_->Keep(&matcher, *inputs, values, std::move(entry))
                             : &(own_ ? *own_ : own_.emplace()).emplace_back(std::move(entry));
  remember(made);
  return *made;
}

const std::string& MatcherIndexes::EscapedID(const std::string& input_id) {
  if (!escaped_id_ || escaped_id_->first != input_id) {
    escaped_id_.emplace(input_id, index::EscapePart(input_id));
  }
  return escaped_id_->second;
}

const index::Index* Rule::MatcherIndex(const platform::context::Context& ctx,
                                       const resolver::Values& values, MatcherIndexes& memo,
                                       size_t i, bool* lists_equal) const {
  const std::optional<std::vector<std::string>>& inputs = index_inputs_[i];
  const MatcherIndexes::Entry& entry =
      memo.Get(ctx, *matchers_[i], values, inputs ? &*inputs : nullptr);
  if (entry.error) {
    // An ignored failure needs no throw.
    if (entry.error_is_fault && ignore_errors_) return nullptr;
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
  struct Step {
    const index::Index* index;
    bool keyed;                            // Its keys take part in the rule's keys.
    index::Index::Map::const_iterator at;  // The key of the combination being built.
  };
  // A rule has a handful of matchers: the steps live on the stack.
  boost::container::small_vector<Step, 8> steps;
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
  // The values: the input's ID followed by one value of the first key's list of every matcher in
  // turn, every combination (the first matcher's values varying slowest), each text made at once.
  boost::container::small_vector<const index::Values*, 8> lists;
  size_t count = 1;
  for (const Step& step : steps) {
    const index::Values& list = step.index->begin()->second;
    if (list.empty()) continue;
    lists.push_back(&list);
    count *= list.size();
  }
  const std::string& id = memo->EscapedID(input_id);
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
  // The keys, the first matcher's keys varying slowest.
  index::Index idx;
  size_t made = 0;
  while (true) {
    size_t size = key_prefix_.size();
    for (const Step& step : steps) {
      if (step.keyed) size += 1 + step.at->first.Text().size();
    }
    std::string text;
    text.reserve(size);
    text.append(key_prefix_);
    for (const Step& step : steps) {
      if (step.keyed) text.append(1, ':').append(step.at->first.Text());
    }
    ++made;
    idx.AddNewRaw(index::Key(std::move(text)), made == keys ? std::move(combined) : combined);
    // The next combination: the last matcher's key first.
    size_t k = steps.size();
    while (k > 0) {
      Step& step = steps[k - 1];
      if (step.keyed && ++step.at != step.index->end()) break;
      step.at = step.index->begin();
      --k;
    }
    if (k == 0) break;
  }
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

void Rule::MatchesInto(const index::IndexView& idx1, const index::Index& idx2,
                       MatchScratch& scratch, std::vector<RecordScore>& out) const {
  // The candidates under one key often share their value parts (many records of one person): the
  // values are grouped by the text of their parts behind the record ID, each distinct text split
  // once and numbered (on first use, so that a malformed value is reported when the comparison
  // reaches it), and a pair of numbers is scored once. A record ID is only viewed, never copied,
  // unless it holds an escape.
  MatchScratch::Work& w = scratch.RuleWork();
  w.side1.numbers.Clear();
  w.side1.spans.clear();
  w.side2.numbers.Clear();
  w.side2.spans.clear();
  w.used = 0;
  w.scored.Clear();
  w.best.clear();
  w.matched.clear();
  // The candidates of one person come with equal texts one after the other: a text equal to the
  // last one read on this side has its number without a look-up.
  struct LastRead {
    std::string_view rest;
    uint32_t number = UINT32_MAX;  // none yet
  };
  LastRead last1;
  LastRead last2;
  auto read = [&scratch, &w, &last1, &last2](MatchScratch::Side& side, std::string_view value,
                                             std::string_view* id) -> uint32_t {
    const CutValue cut = Cut(value);
    LastRead& last = &side == &w.side1 ? last1 : last2;
    uint32_t number = last.number;
    if (number == UINT32_MAX || cut.rest != last.rest) {
      auto [slot, fresh] =
          side.numbers.TryEmplace(cut.rest, static_cast<uint32_t>(side.spans.size()));
      if (fresh) {
        const auto begin = static_cast<uint32_t>(w.used);
        if (!cut.rest.empty()) SplitRest(value, cut.rest.substr(1), w);
        side.spans.push_back({begin, static_cast<uint32_t>(w.used)});
      }
      number = *slot;
      last = LastRead{.rest = cut.rest, .number = number};
    }
    if (id != nullptr) {
      *id = cut.id_escaped ? scratch.Own(std::move(index::SplitParts(cut.id).front())) : cut.id;
    }
    return number;
  };
  // Under one key the last pair scoring above 0 counts; over all keys the best. A record joining
  // a large entity is compared with every record of it: the state lives in an array rather than
  // in one hash node per record and rule.
  uint32_t key_number = 0;
  // The candidates under each key, and under the keys of the rules after this one, mostly come in
  // the order in which their records were first numbered: the record after the last one found is
  // tried before the table.
  uint32_t next_record = 0;
  for (size_t k = 0; k < idx1.size(); ++k) {
    const auto [key, values1] = idx1[k];
    // The escaped ID is what leads the stored keys, so IDs with a backslash still match.
    if (key.size() <= key_prefix_.size() || !key.starts_with(key_prefix_) ||
        key[key_prefix_.size()] != ':') {
      continue;
    }
    const index::Values* values2 = idx2.Find(key);
    if (values2 == nullptr) continue;
    ++key_number;
    w.numbers2.clear();
    for (std::string_view value1 : values1) {
      std::string_view record_id;
      const uint32_t n1 = read(w.side1, value1, &record_id);
      MatchScratch::Work::Best* b = nullptr;
      for (size_t j = 0; j < values2->size(); ++j) {
        // The values of the other side are read with the first value of this side, in the same
        // order as before each of them was compared: a malformed value fails at the same point.
        if (j == w.numbers2.size()) {
          w.numbers2.push_back(read(w.side2, (*values2)[j].Text(), nullptr));
        }
        const uint32_t n2 = w.numbers2[j];
        auto [score, fresh] = w.scored.TryEmplace((uint64_t{n1} << 32) | n2, 0);
        if (fresh) {
          const MatchScratch::Side::Span s1 = w.side1.spans[n1];
          const MatchScratch::Side::Span s2 = w.side2.spans[n2];
          const matcher::Score scored =
              ScoreParts(matcher::Parts(w.parts.data() + s1.begin, s1.end - s1.begin),
                         matcher::Parts(w.parts.data() + s2.begin, s2.end - s2.begin),
                         w.escaped.data() + s1.begin, w.escaped.data() + s2.begin, scratch);
          // ScoreParts inserts nothing into the table: the pointer is still valid.
          *score = scored;
        }
        if (*score == 0) continue;
        if (b == nullptr) {
          const std::vector<std::string_view>& numbered = scratch.RecordIDs();
          const uint32_t record =
              next_record < numbered.size() && numbered[next_record] == record_id
                  ? next_record
                  : scratch.RecordNumber(record_id);
          next_record = record + 1;
          if (record >= w.best.size()) w.best.resize(size_t{record} + 1);
          b = &w.best[record];
          if (b->key == 0) w.matched.push_back(record);
        }
        if (b->key != key_number) {
          b->done = std::max(b->done, b->current);
          b->key = key_number;
        }
        b->current = *score;
      }
    }
  }
  out.reserve(out.size() + w.matched.size());
  const std::vector<std::string_view>& ids = scratch.RecordIDs();
  for (uint32_t record : w.matched) {
    const MatchScratch::Work::Best& b = w.best[record];
    out.push_back({ids[record], std::max(b.done, b.current), record});
  }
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
