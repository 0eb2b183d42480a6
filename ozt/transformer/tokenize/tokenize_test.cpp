/*
 * Checks the transformer against a small tokenizer defined here, so the expected tokens depend on
 * no real one. One test sends values of several kinds through the output pin, the other provokes
 * errors from the attributes, the provider and the wiring.
 */
#include "ozt/transformer/tokenize/tokenize.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::transformer::tokenize {
namespace {

using Json = platform::json::Json;

// Splits at blanks, keeping empty tokens between two blanks; "none" yields no token at all.
class Blanks : public tokenizer::Tokenizer {
 public:
  std::vector<std::string> Tokenize(std::string_view text) const override {
    if (text == "none") return {};
    std::vector<std::string> tokens;
    size_t start = 0;
    // Runs one step past the last byte so that the final token is closed there as well; an empty
    // text therefore gives one empty token.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        tokens.emplace_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return tokens;
  }
};

tokenizer::Provider Tokenizers() {
  return [](const std::string& id) -> std::shared_ptr<const tokenizer::Tokenizer> {
    if (id != "blanks") throw platform::errors::Errorf("invalid tokenizer {}", id);
    return std::make_shared<Blanks>();
  };
}

TEST(TokenizeTest, TextsBecomeTokenLists) {
  auto t = NewTransformer(Tokenizers(), config::Attributes(Json{{"tokenizerID", "blanks"}}),
                          debug::TransformerNone());
  // Fetched before the input is bound, and must still find it when evaluated.
  pin::Pin out = t->OutputPins().MustGet("default");
  // The identity pin hands on the data argument, so one configured transformer serves all the
  // cases.
  t->Configure(pin::NewPinsWithDefault(pin::Identity()));
  const auto ctx = pin::Context::Background();
  struct Case {
    Json value, want;
  };
  // The list gives null although its element is a string that could be split: elements are not
  // looked into.
  const Case cases[] = {
      {"Anna Maria", Json::array({"Anna", "Maria"})},
      {"", Json::array({""})},  // the empty token counts
      {"none", nullptr},
      {Json::array({"a b"}), nullptr},
      {5, nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(out(ctx, c.value), c.want) << c.value;
}

TEST(TokenizeTest, Errors) {
  auto build = [](const Json& attributes) {
    try {
      NewTransformer(Tokenizers(), config::Attributes(attributes), nullptr);
    } catch (const platform::errors::Error& e) {
      return e.Text();
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(build(Json::object()), "value for attribute key tokenizerID does not exist");
  EXPECT_EQ(build({{"tokenizerID", "t9"}}), "invalid tokenizer t9");
  auto t =
      NewTransformer(Tokenizers(), config::Attributes(Json{{"tokenizerID", "blanks"}}), nullptr);
  // The pin set has no "default", which Configure must refuse.
  EXPECT_THROW(t->Configure(pin::Pins()), platform::errors::Error);
}

}  // namespace
}  // namespace ozt::transformer::tokenize
