#include "ozt/matcher/orempty/orempty.h"

#include <algorithm>
#include <vector>

#include "platform/errors/errors.h"

namespace ozt::matcher::orempty {

Matcher::Matcher(std::shared_ptr<const matcher::Matcher> matcher) : matcher_(std::move(matcher)) {
  const auto* key_only = dynamic_cast<const KeyOnlyMatcher*>(matcher_.get());
  is_key_only_matcher_ = key_only != nullptr && key_only->IsKeyOnly();
}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& ctx,
                                    const resolver::Values& values) const {
  IndexOutcome outcome = matcher_->IndexOrAbsent(ctx, values);
  if (outcome.absent) return outcome;
  std::optional<index::Index>& wrapped = outcome.index;
  index::Values values_out;
  if (!wrapped || wrapped->empty()) {
    // A value that gives the wrapped matcher no key (a token matcher that lets an empty name
    // through) is an empty value: one empty part, which matches anything.
    values_out.emplace_back("");
  } else if (is_key_only_matcher_) {
    // The wrapped keys are escaped already; they become the values unchanged, in byte order.
    values_out.reserve(wrapped->size());
    for (const auto& [key, unused] : *wrapped) {
      values_out.emplace_back(key.Text());
    }
    std::sort(values_out.begin(), values_out.end());
  } else {
    values_out = wrapped->begin()->second;
  }
  index::Index idx;
  idx.AddNewRaw(index::Key(""), std::move(values_out));
  return {std::move(idx), std::nullopt};
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  MatchResult result = matcher_->Matches(parts1, parts2);
  if (is_key_only_matcher_) {
    if (parts1.empty() || parts2.empty()) {
      throw platform::errors::Errorf("missing key part of the wrapped matcher");
    }
    if (parts1[0] != parts2[0]) {
      result.score = 0;
    }
    result.rest1 = parts1.subspan(1);
    result.rest2 = parts2.subspan(1);
  }
  if ((!parts1.empty() && parts1[0].empty()) || (!parts2.empty() && parts2[0].empty())) {
    result.score = 100;
  }
  return result;
}

std::shared_ptr<Matcher> NewMatcher(const matcher::Provider& matchers,
                                    const config::Attributes& attributes) {
  std::string matcher_id = attributes.String("matcherID");
  return std::make_shared<Matcher>(matchers(matcher_id));
}

}  // namespace ozt::matcher::orempty
