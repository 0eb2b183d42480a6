#include "ozt/comparer/editkeys/editkeys.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::editkeys {
namespace {

// Byte offset of every character start of token, and the token's size last: character i spans
// [starts[i], starts[i + 1]). Empty for a token of ASCII bytes only, where character i is byte i.
std::vector<size_t> CharacterStarts(std::string_view token) {
  std::vector<size_t> starts;
  if (std::all_of(token.begin(), token.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return starts;
  }
  starts.reserve(token.size() + 1);
  size_t at = 0;
  while (at < token.size()) {
    starts.push_back(at);
    int width = 0;
    platform::utf8::DecodeRune(token.substr(at), &width);
    at += static_cast<size_t>(std::max(width, 1));
  }
  starts.push_back(token.size());
  return starts;
}

// The window of piece i of a token of n characters, in characters: [begin, end).
std::pair<int64_t, int64_t> Window(int64_t n, int64_t parts, int64_t i) {
  const int64_t piece_begin = i * n / parts;
  const int64_t piece_end = (i + 1) * n / parts;
  return {i == 0 ? 0 : std::max<int64_t>(piece_begin - 1, 0), piece_end};
}

void AddOnce(std::vector<std::string>& keys, std::string key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

}  // namespace

std::vector<std::string> Keys(const std::string& token, int64_t parts, bool lookup) {
  std::vector<std::string> keys;
  if (token.empty()) return keys;
  const std::vector<size_t> starts = CharacterStarts(token);
  const auto length = static_cast<int64_t>(starts.empty() ? token.size() : starts.size() - 1);
  const auto offset = [&starts](int64_t character) {
    return starts.empty() ? static_cast<size_t>(character) : starts[static_cast<size_t>(character)];
  };
  // A stored token of length n; the looked-up token is `shift` characters longer.
  for (int64_t shift = lookup ? -1 : 0; shift <= (lookup ? 1 : 0); ++shift) {
    const int64_t n = length - shift;
    if (n < 1) continue;
    for (int64_t i = 0; i < parts; ++i) {
      const auto [begin, end] = Window(n, parts, i);
      const int64_t resumed = end + shift;  // Where the kept characters resume in this token.
      if (resumed < begin) continue;        // An empty window cannot lose a character.
      std::string key = std::to_string(i);
      key += ':';
      key.append(token, 0, offset(begin));
      key.append(token, offset(resumed), std::string::npos);
      AddOnce(keys, std::move(key));
    }
  }
  return keys;
}

Comparer::Comparer(std::shared_ptr<const comparer::Comparer> inner, int64_t parts)
    : inner_(std::move(inner)), parts_(parts) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  return inner_->Compare(token1, token2);
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& /*options*/) const {
  const bool lookup = context::RuleSetType(ctx) != "index";
  std::vector<index::Key> keys;
  for (std::string& text : Keys(token, parts_, lookup)) keys.emplace_back(std::move(text));
  return keys;
}

bool Comparer::IsCompareMandatory() const {
  const auto* mandatory = dynamic_cast<const MandatoryComparer*>(inner_.get());
  return mandatory != nullptr && mandatory->IsCompareMandatory();
}

std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes) {
  std::shared_ptr<const comparer::Comparer> inner = comparers(attributes.String("comparerID"));
  const int64_t parts = attributes.IntWithDefault("parts", 2);
  if (parts < 2) throw platform::errors::Errorf("parts ({}) must be at least 2", parts);
  return std::make_shared<Comparer>(std::move(inner), parts);
}

}  // namespace ozt::comparer::editkeys
