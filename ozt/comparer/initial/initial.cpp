/*
 * Lets an initial match a name that begins with it, after an optional inner comparer has been
 * asked. An inner score of 0 falls through to the initial rule in Compare, whereas in Index an
 * inner comparer supplies the keys alone. Without one, rule and key both rest on FirstLetter, so
 * an initial and its name share a key.
 */
#include "ozt/comparer/initial/initial.h"

#include <string_view>
#include <utility>

#include "platform/utf8/utf8.h"

namespace ozt::comparer::initial {
namespace {

// The bytes of the token's first letter; empty for an empty token.
std::string_view FirstLetter(std::string_view token) {
  if (token.empty()) return {};
  int width = 0;
  // The width is in bytes, so "ö" is taken as both its bytes and not cut in half.
  platform::utf8::DecodeRune(token, &width);
  return token.substr(0, static_cast<size_t>(width));
}

// Whether the token is a single letter, optionally followed by a full stop.
bool IsInitial(std::string_view token) {
  std::string_view first = FirstLetter(token);
  if (first.empty()) return false;
  // "a." leaves "." and passes; "ab" leaves "b" and does not.
  std::string_view rest = token.substr(first.size());
  return rest.empty() || rest == ".";
}

}  // namespace

Comparer::Comparer(std::shared_ptr<const comparer::Comparer> inner) : inner_(std::move(inner)) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (inner_ != nullptr) {
    const uint8_t score = inner_->Compare(token1, token2);
    if (score != 0) return score;
  }
  // Must come before the initial rule, which would give 0 for two equal full names and for two
  // empty tokens.
  if (token1 == token2) return 100;
  // One initial is enough, but without this check "anna" and "alma" would match on their first
  // letter.
  if (!IsInitial(token1) && !IsInitial(token2)) return 0;
  std::string_view first1 = FirstLetter(token1);
  return !first1.empty() && first1 == FirstLetter(token2) ? 100 : 0;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const {
  if (inner_ != nullptr) return inner_->Index(ctx, token, options);
  std::string_view first = FirstLetter(token);
  if (first.empty()) return {};
  return {index::Key(std::string(first))};
}

std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes) {
  std::shared_ptr<const comparer::Comparer> inner;
  // Without the attribute inner stays null, which Compare and Index check for.
  if (attributes.Has("comparerID")) inner = comparers(attributes.String("comparerID"));
  return std::make_shared<Comparer>(std::move(inner));
}

}  // namespace ozt::comparer::initial
