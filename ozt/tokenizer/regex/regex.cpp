/*
 * Cuts a text into tokens by walking an RE2 pattern over it, and can then join runs of
 * one-character tokens. NewTokenizer reads the attributes, the constructor compiles the pattern or
 * throws, and Tokenize sends the text through FindAll and, if the flag is set, through
 * CombineSingleCharSequence. Both steps measure characters with SequenceLength, so stepping past
 * an empty match and recognising a single character agree on what a character is.
 */
#include "ozt/tokenizer/regex/regex.h"

#include "platform/errors/errors.h"

namespace ozt::tokenizer::regex {
namespace {

RE2::Options PatternOptions() {
  RE2::Options options;  // UTF-8, leftmost-first
  options.set_log_errors(false);
  return options;
}

// Length in bytes of the UTF-8 sequence at s[0], 1 for an invalid or truncated sequence.
size_t SequenceLength(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  size_t n;
  // Range of the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED surrogates, and F4 code points above U+10FFFF.
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return 1;
  }
  if (s.size() < n) return 1;
  const auto c2 = static_cast<unsigned char>(s[1]);
  if (c2 < min2 || c2 > max2) return 1;
  for (size_t i = 2; i < n; ++i) {
    const auto ci = static_cast<unsigned char>(s[i]);
    if (ci < 0x80 || ci > 0xBF) return 1;
  }
  return n;
}

// True when the token is exactly one character (an invalid byte counts as one).
bool IsSingleChar(std::string_view token) {
  return !token.empty() && SequenceLength(token) == token.size();
}

}  // namespace

std::vector<std::string> FindAll(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  const re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  // No start equals -1, so an empty match at the very beginning of the text is kept.
  long prev_end = -1;
  while (pos <= text.size()) {
    re2::StringPiece match;
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) break;
    const size_t start = static_cast<size_t>(match.data() - input.data());
    const size_t end = start + match.size();
    bool accept = true;
    if (end == pos) {
      // An empty match directly after the previous match is not reported.
      if (static_cast<long>(start) == prev_end) accept = false;
      // An empty match must still move pos, or the loop would find it again forever. At the end of
      // the text there is no byte to measure, and adding 1 ends the loop.
      pos += pos < text.size() ? SequenceLength(text.substr(pos)) : 1;
    } else {
      pos = end;
    }
    prev_end = static_cast<long>(end);
    if (accept) out.emplace_back(match.data(), match.size());
  }
  return out;
}

std::vector<std::string> CombineSingleCharSequence(std::vector<std::string> tokens) {
  if (tokens.size() < 2) return tokens;
  size_t total = 0;
  for (const auto& t : tokens) total += t.size();
  std::string buffer;
  buffer.reserve(total);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tokens.size()) {
    if (!IsSingleChar(tokens[i])) {
      out.push_back(std::move(tokens[i]));
      ++i;
      continue;
    }
    size_t j = i;
    while (j < tokens.size() && IsSingleChar(tokens[j])) ++j;
    if (j - i == 1) {
      out.push_back(std::move(tokens[i]));
    } else {
      // Joined runs gather in one buffer, and the new token is the part from this offset on: U, S,
      // A appended at 0 give USA.
      const size_t from = buffer.size();
      for (size_t k = i; k < j; ++k) buffer += tokens[k];
      out.emplace_back(buffer, from);
    }
    i = j;
  }
  return out;
}

Tokenizer::Tokenizer(const std::string& pattern, bool combine_single_char_sequence)
    : regex_(pattern, PatternOptions()),
      combine_single_char_sequence_(combine_single_char_sequence) {
  // PatternOptions turns RE2's error logging off, so a bad pattern is reported by this exception.
  if (!regex_.ok()) throw platform::errors::Error(regex_.error());
}

std::vector<std::string> Tokenizer::Tokenize(std::string_view text) const {
  std::vector<std::string> tokens = FindAll(regex_, text);
  if (combine_single_char_sequence_) tokens = CombineSingleCharSequence(std::move(tokens));
  return tokens;
}

std::shared_ptr<Tokenizer> NewTokenizer(const config::Attributes& attributes) {
  std::string pattern = attributes.String("regex");
  bool combine = attributes.BoolWithDefault("combineSingleCharSequence", false);
  return std::make_shared<Tokenizer>(pattern, combine);
}

}  // namespace ozt::tokenizer::regex
