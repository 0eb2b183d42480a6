// The "none" tokenizer: the whole text is the one token, also the empty text.
#pragma once

#include <memory>

#include "ozt/tokenizer/tokenizer.h"

namespace ozt::tokenizer::none {

class Tokenizer : public tokenizer::Tokenizer {
 public:
  std::vector<std::string> Tokenize(std::string_view text) const override;
  void TokenizeInto(std::string_view text, std::vector<std::string>& out) const override;
};

std::shared_ptr<Tokenizer> NewTokenizer();

}  // namespace ozt::tokenizer::none
