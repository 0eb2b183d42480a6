#include "ozt/tokenizer/word/word.h"

#include "ozt/tokenizer/regex/regex.h"

namespace ozt::tokenizer::word {

Tokenizer::Tokenizer() : regex_(R"([\p{L}0-9]+)") {}

std::vector<std::string> Tokenizer::Tokenize(std::string_view text) const {
  return regex::FindAll(regex_, text);
}

std::shared_ptr<Tokenizer> NewTokenizer() { return std::make_shared<Tokenizer>(); }

}  // namespace ozt::tokenizer::word
