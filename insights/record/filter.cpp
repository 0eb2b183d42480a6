/*
 * Decides which records meet a list of conditions and returns them in input order. Both entry
 * points run the same loop: each record meets the conditions in turn until one drops it, and Holds
 * hands a condition's criteria to the text, number and time helpers. One Patterns object lives for
 * the whole call, so a regular expression is compiled at most once however many records reach it.
 * An unreadable value or pattern throws out of the call, and the records kept so far are lost.
 */
#include "insights/record/filter.h"

#include <re2/re2.h>

#include <memory>

#include "insights/record/record.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace insights::record {

namespace errors = platform::errors;

namespace {

// Patterns compiled once per filter call, at the first record that reaches them, so a malformed
// pattern fails only a filter in which some record gets that far.
class Patterns {
 public:
  // The pattern text matters only at the first call for a condition; later calls get the stored
  // expression. A condition must therefore pass the same text each time, which TextHolds does by
  // building it from the condition alone.
  const RE2& For(size_t condition, const std::string& pattern) {
    std::unique_ptr<RE2>& re = compiled_[condition];
    if (!re) {
      RE2::Options options;
      // The error is thrown to the caller below, so RE2 need not log it as well.
      options.set_log_errors(false);
      re = std::make_unique<RE2>(pattern, options);
    }
    if (!re->ok()) throw errors::Errorf("error parsing regexp: {}", re->error());
    return *re;
  }
  explicit Patterns(size_t conditions) : compiled_(conditions) {}

 private:
  std::vector<std::unique_ptr<RE2>> compiled_;  // by condition index
};

// The record's text picks the comparison. If it reads as a number, both sides are compared as
// numbers, so "5.0" equals 5; otherwise the two texts must match exactly, after the same case
// folding.
bool EqualsHolds(const std::string& text, const Json& criterion, bool case_sensitive) {
  const std::string want = ValueToString(criterion, case_sensitive);
  double have_number = 0;
  try {
    have_number = platform::text::ParseFloat(text, platform::text::FloatWords::kAccept);
  } catch (const errors::Error&) {
    return text == want;
  }
  try {
    return have_number == platform::text::ParseFloat(
                              want, platform::text::FloatWords::kAccept);  // NaN equals nothing
  } catch (const errors::Error&) {
    // A number against a criterion that is no number is a plain mismatch, not a failure of the
    // filter.
    return false;
  }
}

bool HasTextCriteria(const FilterCondition& c) {
  // An Equals holding JSON null counts as not set, so a condition with nothing else keeps every
  // record unless inverted.
  return (c.Equals && !c.Equals->is_null()) || c.StartsWith || c.EndsWith || c.LikeRegex;
}

bool TextHolds(const plugin_api::Record& r, const FilterCondition& c, size_t index,
               Patterns& patterns) {
  const bool case_sensitive = c.CaseSensitive.value_or(false);
  const std::optional<std::string> text = ExtractString(r, c.Path, case_sensitive);
  // A null or missing value fails before any pattern is compiled.
  if (!text) return false;
  if (c.Equals && !c.Equals->is_null() && !EqualsHolds(*text, *c.Equals, case_sensitive)) {
    return false;
  }
  if (c.StartsWith &&
      !text->starts_with(case_sensitive ? *c.StartsWith : platform::text::ToLower(*c.StartsWith))) {
    return false;
  }
  if (c.EndsWith &&
      !text->ends_with(case_sensitive ? *c.EndsWith : platform::text::ToLower(*c.EndsWith))) {
    return false;
  }
  if (c.LikeRegex) {
    // Case is ignored through the (?i) flag because lower-casing the pattern would change its
    // meaning: \D (no digit) would become \d (a digit).
    const RE2& re = patterns.For(index, case_sensitive ? *c.LikeRegex : "(?i)" + *c.LikeRegex);
    if (!RE2::PartialMatch(*text, re)) return false;
  }
  return true;
}

bool NumberHolds(const plugin_api::Record& r, const FilterCondition& c) {
  const std::optional<double> value = ExtractNumber(r, c.Path);
  if (!value) return false;
  // An unset bound holds. NaN compares false with everything, so it fails whichever bound is set.
  return (!c.LessThan || *value < *c.LessThan) && (!c.LessEquals || *value <= *c.LessEquals) &&
         (!c.GreaterThan || *value > *c.GreaterThan) &&
         (!c.GreaterEquals || *value >= *c.GreaterEquals);
}

bool TimeHolds(const plugin_api::Record& r, const FilterCondition& c) {
  const std::optional<TimePoint> value = ExtractTime(r, c.Path);
  if (!value) return false;
  return (!c.After || *value > *c.After) && (!c.Since || *value >= *c.Since) &&
         (!c.Before || *value < *c.Before) && (!c.Until || *value <= *c.Until);
}

bool Holds(const plugin_api::Record& r, const FilterCondition& c, size_t index,
           Patterns& patterns) {
  // Extract gives null for a missing path as well, so IsNull cannot tell "missing" from "null".
  // IsNull = false asks for a value that is there.
  if (c.IsNull && Extract(r, c.Path).is_null() != *c.IsNull) return false;
  if (HasTextCriteria(c) && !TextHolds(r, c, index, patterns)) return false;
  // The number is read only when a bound is set; otherwise a text condition on "John" would throw
  // here.
  if ((c.LessThan || c.LessEquals || c.GreaterThan || c.GreaterEquals) && !NumberHolds(r, c)) {
    return false;
  }
  if ((c.After || c.Since || c.Before || c.Until) && !TimeHolds(r, c)) return false;
  return true;
}

}  // namespace

std::vector<plugin_api::Record> Filter(const std::vector<plugin_api::Record>& records,
                                       const std::vector<FilterCondition>& conditions) {
  if (conditions.empty()) return records;
  Patterns patterns(conditions.size());
  std::vector<plugin_api::Record> kept;
  kept.reserve(records.size());
  for (const plugin_api::Record& r : records) {
    bool keep = true;
    // Testing keep first stops at the first failed condition, so later ones cannot throw for this
    // record.
    for (size_t i = 0; keep && i < conditions.size(); ++i) {
      // The != flips the outcome when Invert is true. This also turns "no value" into a match: an
      // inverted GreaterThan keeps records that lack the number.
      keep = Holds(r, conditions[i], i, patterns) != conditions[i].Invert.value_or(false);
    }
    if (keep) kept.push_back(r);
  }
  return kept;
}

std::vector<std::shared_ptr<const plugin_api::Record>> FilterShared(
    const std::vector<std::shared_ptr<const plugin_api::Record>>& records,
    const std::vector<FilterCondition>& conditions) {
  if (conditions.empty()) return records;
  static const plugin_api::Record kMissing;
  Patterns patterns(conditions.size());
  std::vector<std::shared_ptr<const plugin_api::Record>> kept;
  kept.reserve(records.size());
  for (const auto& ref : records) {
    // A null entry is tested as a default-constructed record. If it passes, the null pointer
    // itself goes into the result, so callers must expect nulls there.
    const plugin_api::Record& r = ref ? *ref : kMissing;
    bool keep = true;
    for (size_t i = 0; keep && i < conditions.size(); ++i) {
      keep = Holds(r, conditions[i], i, patterns) != conditions[i].Invert.value_or(false);
    }
    if (keep) kept.push_back(ref);
  }
  return kept;
}

}  // namespace insights::record
