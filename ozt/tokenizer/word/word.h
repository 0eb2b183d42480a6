// The "word" tokenizer: every maximal run of letters (any script) and ASCII digits; everything
// else separates tokens and is dropped. Letter case is kept.
#pragma once

#include <re2/re2.h>

#include <memory>

#include "ozt/tokenizer/tokenizer.h"

namespace ozt::tokenizer::word {

class Tokenizer : public tokenizer::Tokenizer {
 public:
  Tokenizer();
  std::vector<std::string> Tokenize(std::string_view text) const override;
  void TokenizeInto(std::string_view text, std::vector<std::string>& out) const override;

 private:
  RE2 regex_;  // [\p{L}0-9]+
};

std::shared_ptr<Tokenizer> NewTokenizer();

}  // namespace ozt::tokenizer::word
