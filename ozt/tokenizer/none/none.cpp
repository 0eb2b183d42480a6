#include "ozt/tokenizer/none/none.h"

namespace ozt::tokenizer::none {

std::vector<std::string> Tokenizer::Tokenize(std::string_view text) const {
  return {std::string(text)};
}

std::shared_ptr<Tokenizer> NewTokenizer() { return std::make_shared<Tokenizer>(); }

}  // namespace ozt::tokenizer::none
