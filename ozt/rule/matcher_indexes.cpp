/*
 * Runs a matcher once for an input and hands the resulting entry, failure included, to the rules
 * that ask for it. MatcherIndexes::Get looks in its own table by matcher, then, where inputs are
 * given and a shared memo is set, in that memo by their values, and only then does the indexing.
 * The new entry goes into the shared memo or the local deque; neither moves its entries, so the
 * pointers in the table stay good.
 */
#include "ozt/rule/matcher_indexes.h"

#include <algorithm>
#include <utility>

#include "platform/errors/errors.h"

namespace ozt::rule {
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

bool SharedMatcherIndexes::Varies(const std::string& input) const {
  return varying_ == nullptr ||
         std::find(varying_->begin(), varying_->end(), input) != varying_->end();
}

const MatcherEntry* SharedMatcherIndexes::Find(const matcher::Matcher* m,
                                               const std::vector<std::string>& inputs,
                                               const resolver::Values& values) const {
  const uint32_t* latest = latest_.Find(m);
  // Links hold position + 1 so that 0 can end the chain: for entries at positions 3 and 7, latest
  // is 8, the link in 7 is 4 and the link in 3 is 0.
  for (uint32_t at = latest == nullptr ? 0 : *latest; at != 0;) {
    const Kept& kept = At(at - 1);
    at = kept.next;
    // An entry kept under names holds no value of its steady inputs: it serves while those stay
    // steady, under the same names.
    if (kept.varying != nullptr && kept.varying != varying_) continue;
    bool same = true;
    for (size_t k = 0; k < inputs.size() && same; ++k) {
      // The skip also keeps kept.values[k] in range, since values is empty when all inputs were
      // steady.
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
  uint32_t& latest = *latest_.TryEmplace(m, 0).first;
  kept.next = latest;
  // kept_ was raised above, so it is already 1 + this entry's position.
  latest = kept_;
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
  if (const Entry* const* asked = asked_.Find(&matcher)) return **asked;
  const bool shared = shared_ != nullptr && inputs != nullptr;
  if (shared) {
    if (const Entry* kept = shared_->Find(&matcher, *inputs, values)) {
      asked_.TryEmplace(&matcher, kept);
      return *kept;
    }
  }
  Entry entry;
  // An exception is stored instead of leaving Get, so the next request finds it in the table and
  // does not run the matcher again.
  try {
    entry.outcome = matcher.IndexOrAbsent(ctx, values);
    if (const auto& idx = entry.outcome.index; idx && !idx->empty()) {
      // Comparing each list with the first is enough to show that all are equal; an empty index
      // leaves lists_equal true.
      const index::Values& first = idx->begin()->second;
      for (const auto& [key, list] : *idx) {
        if (list != first) {
          entry.lists_equal = false;
          break;
        }
      }
    }
  } catch (const platform::errors::Error&) {
    entry.error = std::current_exception();
    entry.error_is_failure = true;
  } catch (...) {
    entry.error = std::current_exception();
  }
  const Entry* made = shared ? shared_->Keep(&matcher, *inputs, values, std::move(entry))
                             : &(own_ ? *own_ : own_.emplace()).emplace_back(std::move(entry));
  asked_.TryEmplace(&matcher, made);
  return *made;
}

const std::string& MatcherIndexes::EscapedID(const std::string& input_id) {
  // Another ID replaces the pair, which ends the reference returned for the ID before.
  if (!escaped_id_ || escaped_id_->first != input_id) {
    escaped_id_.emplace(input_id, index::EscapePart(input_id));
  }
  return escaped_id_->second;
}

}  // namespace ozt::rule
