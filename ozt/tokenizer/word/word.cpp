#include "ozt/tokenizer/word/word.h"

#include <array>

#include "ozt/tokenizer/regex/regex.h"

namespace ozt::tokenizer::word {
namespace {

// The texts this thread tokenized last and their tokens. The matchers of one record split the
// same few names again and again (each name under several matchers and rule sets), and comparing
// one record with many splits its own values once per pair; the pattern is the same for every
// word tokenizer, so the tokens of a text are too.
struct Remembered {
  static constexpr size_t kTexts = 8;
  std::array<std::string, kTexts> texts;
  std::array<std::vector<std::string>, kTexts> tokens;
  std::array<bool, kTexts> filled{};
  size_t next = 0;  // The entry to replace next.
};

// Texts longer than this are split each time: remembering them would copy long texts.
constexpr size_t kMaxRememberedBytes = 64;

}  // namespace

Tokenizer::Tokenizer() : regex_(R"([\p{L}0-9]+)") {}

std::vector<std::string> Tokenizer::Tokenize(std::string_view text) const {
  std::vector<std::string> tokens;
  TokenizeInto(text, tokens);
  return tokens;
}

void Tokenizer::TokenizeInto(std::string_view text, std::vector<std::string>& out) const {
  if (text.size() > kMaxRememberedBytes) {
    out = regex::FindAll(regex_, text);
    return;
  }
  thread_local Remembered remembered;
  for (size_t i = 0; i < Remembered::kTexts; ++i) {
    if (remembered.filled[i] && remembered.texts[i] == text) {
      out = remembered.tokens[i];  // copy-assigned: out's own buffers are reused
      return;
    }
  }
  const size_t slot = remembered.next;
  remembered.next = (slot + 1) % Remembered::kTexts;
  remembered.tokens[slot] = regex::FindAll(regex_, text);
  remembered.texts[slot].assign(text);
  remembered.filled[slot] = true;
  out = remembered.tokens[slot];
}

std::shared_ptr<Tokenizer> NewTokenizer() { return std::make_shared<Tokenizer>(); }

}  // namespace ozt::tokenizer::word
