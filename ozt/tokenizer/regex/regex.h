// The "regex" tokenizer: every successive non-overlapping match of a configured RE2 pattern
// (leftmost-first), optionally joining runs of one-character tokens into one token.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/tokenizer/tokenizer.h"

namespace ozt::tokenizer::regex {

class Tokenizer : public tokenizer::Tokenizer {
 public:
  // Throws the compile error of the pattern.
  Tokenizer(const std::string& pattern, bool combine_single_char_sequence);
  std::vector<std::string> Tokenize(std::string_view text) const override;

 private:
  RE2 regex_;  // Compiled once, shared by every call.
  bool combine_single_char_sequence_;
};

// Attributes: "regex" (string, required), "combineSingleCharSequence" (boolean, default false).
std::shared_ptr<Tokenizer> NewTokenizer(const config::Attributes& attributes);

// Every successive non-overlapping match of re in text, as Tokenize finds them.
std::vector<std::string> FindAll(const RE2& re, std::string_view text);
// Joins every maximal run of one-character tokens (one code point; an invalid byte counts as one)
// into one token; other tokens keep their places. Only with at least two tokens.
std::vector<std::string> CombineSingleCharSequence(std::vector<std::string> tokens);

}  // namespace ozt::tokenizer::regex
