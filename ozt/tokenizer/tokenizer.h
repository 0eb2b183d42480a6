// The tokenizer contract: splits a text into tokens. Tokenizers are built once, never change and
// are used by many tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ozt::tokenizer {

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // A fresh list of tokens, possibly empty; never fails.
  virtual std::vector<std::string> Tokenize(std::string_view text) const = 0;
  // The tokens of Tokenize, written over out (whose capacity a tokenizer may reuse, so that
  // splitting many texts into one list allocates little).
  virtual void TokenizeInto(std::string_view text, std::vector<std::string>& out) const {
    out = Tokenize(text);
  }
};

// Tokenizer ID -> tokenizer; unknown IDs throw "invalid tokenizer {}".
using Provider = std::function<std::shared_ptr<const Tokenizer>(const std::string& id)>;

}  // namespace ozt::tokenizer
