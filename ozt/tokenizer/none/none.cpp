/*
 * Passes the text on unsplit, in a new one-element list or in the caller's list.
 */
#include "ozt/tokenizer/none/none.h"

namespace ozt::tokenizer::none {

std::vector<std::string> Tokenizer::Tokenize(std::string_view text) const {
  return {std::string(text)};
}

void Tokenizer::TokenizeInto(std::string_view text, std::vector<std::string>& out) const {
  // Keeps the first string, if there is one, so assign can reuse its buffer.
  out.resize(1);
  out.front().assign(text);
}

std::shared_ptr<Tokenizer> NewTokenizer() { return std::make_shared<Tokenizer>(); }

}  // namespace ozt::tokenizer::none
