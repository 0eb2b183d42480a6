/*
 * Drives the fork from JSON attributes to output values. The Fork helper builds a transformer over
 * constant inputs and evaluates its outputs under a chosen context, while Ctx and Condition
 * shorten the setup. The first test compares the two strategies by rule-set type, the second runs
 * a table of regex and equality conditions, and the third checks the texts of configuration
 * errors.
 */
#include "ozt/transformer/fork/fork.h"

#include <gtest/gtest.h>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::fork {
namespace {

using Json = platform::json::Json;

using platform::errors::ErrorOf;

pin::Context Ctx(const std::string& type) {
  return context::WithRuleSetType(pin::Context::Background(), type);
}

// A fork over constant inputs; gives every output's value under the context.
class Fork {
 public:
  // The outputs are fetched before Configure and kept after t is released at the end of the
  // constructor. They still see the inputs because they share the transformer's state.
  Fork(const Json& attributes, const std::map<std::string, Json>& inputs) {
    auto t = NewTransformer(config::Attributes(attributes), debug::TransformerNone());
    outputs_ = t->OutputPins();
    pin::Pins pins;
    for (const auto& [name, value] : inputs) {
      // The value is copied into the lambda, since the pin is evaluated after the constructor's
      // arguments may be gone.
      pins.Set(name, [v = value](const pin::Context&, const Json&) { return v; });
    }
    t->Configure(pins);
  }
  // Evaluates each output separately under the same context; the data argument is null because the
  // constant inputs ignore it.
  std::map<std::string, Json> Values(const pin::Context& ctx) const {
    std::map<std::string, Json> values;
    for (const auto& [name, p] : outputs_) values[name] = p(ctx, nullptr);
    return values;
  }
  Json Value(const std::string& name, const pin::Context& ctx = pin::Context::Background()) const {
    return outputs_.MustGet(name)(ctx, nullptr);
  }

 private:
  pin::Pins outputs_;
};

// Takes keys by value, so adding "type" changes only this copy.
Json Condition(const std::string& type, Json keys = Json::object()) {
  keys["type"] = type;
  return keys;
}

TEST(ForkTest, StrategiesByRuleSetType) {
  // Condition 0 holds only for "index" and condition 1 holds every time, so the suffix of a filled
  // output tells which one let the value through.
  const Json conditions = {Condition("rst", {{"ruleSetTypes", {"index"}}}), Condition("true")};
  const std::map<std::string, Json> inputs = {{"name", "anna"}, {"mail", "a@x"}};
  Fork first(
      {{"inputPins", {"name", "mail"}}, {"conditions", conditions}, {"strategy", "firstSatisfied"}},
      inputs);
  using Values = std::map<std::string, Json>;
  // Both conditions hold, but the first one wins, so the outputs ending in 1 are null.
  EXPECT_EQ(first.Values(Ctx("index")),
            (Values{{"name0", "anna"}, {"mail0", "a@x"}, {"name1", nullptr}, {"mail1", nullptr}}));
  // Condition 0 fails, and the search goes on to condition 1.
  EXPECT_EQ(first.Values(Ctx("search")),
            (Values{{"name0", nullptr}, {"mail0", nullptr}, {"name1", "anna"}, {"mail1", "a@x"}}));
  // Without a rule-set type the "rst" condition never holds.
  EXPECT_EQ(first.Value("name1"), "anna");
  Fork any(
      {{"inputPins", {"name", "mail"}}, {"conditions", conditions}, {"strategy", "anySatisfied"}},
      inputs);
  // The same context as in the first check, now with both copies filled.
  EXPECT_EQ(any.Values(Ctx("index")),
            (Values{{"name0", "anna"}, {"mail0", "a@x"}, {"name1", "anna"}, {"mail1", "a@x"}}));

  // No conditions: no outputs, but the strategy must still be valid.
  Fork none({{"inputPins", {"name"}}, {"conditions", Json::array()}, {"strategy", "anySatisfied"}},
            {{"name", "anna"}});
  // Outputs are made per condition, so an empty list makes none even though an input is present.
  EXPECT_TRUE(none.Values(Ctx("index")).empty());
}

TEST(ForkTest, RegexAndEqualConditions) {
  struct Case {
    std::string name;
    Json condition;
    Json source, other;
    bool satisfied;
  };
  // This pattern accepts the empty text, so it tells null, which is searched as "", from a number
  // or a list, which are not searched at all.
  const Json empty_regex = Condition("regex", {{"sourcePin", "s"}, {"regex", "^x*$"}});
  const Json partial_regex = Condition("regex", {{"sourcePin", "s"}, {"regex", "nn"}});
  auto equal_value = [](const std::string& value) {
    return Condition("equal", {{"sourcePin", "s"}, {"equalsPin", ""}, {"equalsValue", value}});
  };
  // "equalsValue" can be left out because it is read only when "equalsPin" is empty.
  const Json equal_pins = Condition("equal", {{"sourcePin", "s"}, {"equalsPin", "o"}});
  // In the pin rows 1 equals 1u, as both are integers, but not 1.0. The kinds are also compared
  // inside lists, so [1] and [1.0] differ.
  const Case cases[] = {
      {"regex on null", empty_regex, nullptr, nullptr, true},
      {"regex on number", empty_regex, 5, nullptr, false},
      {"regex on list", empty_regex, Json::array({""}), nullptr, false},
      {"regex unanchored", partial_regex, "anna", nullptr, true},
      {"regex no match", partial_regex, "ana", nullptr, false},
      {"empty value, null", equal_value(""), nullptr, nullptr, true},
      {"empty value, empty text", equal_value(""), "", nullptr, true},
      {"value, number", equal_value("5"), 5, nullptr, false},
      {"value, text", equal_value("5"), "5", nullptr, true},
      {"value, null", equal_value("5"), nullptr, nullptr, false},
      {"pins, integer and float", equal_pins, 1, 1.0, false},
      {"pins, two integers", equal_pins, 1, Json(1u), true},
      {"pins, two nulls", equal_pins, nullptr, nullptr, true},
      {"pins, NaN", equal_pins, std::nan(""), std::nan(""), false},
      {"pins, texts", equal_pins, "a", "a", true},
      {"pins, lists", equal_pins, Json::array({1, "a"}), Json::array({1, "a"}), true},
      {"pins, lists of other kinds", equal_pins, Json::array({1}), Json::array({1.0}), false},
      {"pins, objects", equal_pins, Json{{"k", true}}, Json{{"k", true}}, true},
  };
  for (const Case& c : cases) {
    Fork fork(
        {{"inputPins", {"s", "o"}}, {"conditions", {c.condition}}, {"strategy", "firstSatisfied"}},
        {{"s", c.source}, {"o", c.other}});
    // The single condition governs both inputs, so "o0" must follow it even where the condition
    // looks only at "s".
    EXPECT_EQ(fork.Value("o0"), c.satisfied ? c.other : Json()) << c.name;
    EXPECT_EQ(fork.Value("s0"), c.satisfied ? c.source : Json()) << c.name;
  }
}

TEST(ForkTest, Errors) {
  // Gives the error text of a build with inputs "s" and "o"; the default strategy is valid, so a
  // bad condition is the only cause of failure.
  auto build = [](Json conditions, std::string strategy = "firstSatisfied") {
    return ErrorOf([&] {
      NewTransformer(config::Attributes(Json{{"inputPins", {"s", "o"}},
                                             {"conditions", std::move(conditions)},
                                             {"strategy", strategy}}),
                     nullptr);
    });
  };
  // The missing "conditions" and "strategy" go unreported because the empty input list is rejected
  // before they are read.
  EXPECT_EQ(ErrorOf([] {
              NewTransformer(config::Attributes(Json{{"inputPins", Json::array()}}), nullptr);
            }),
            "must have at least one input pin");
  EXPECT_EQ(build({Condition("always")}), "unknown condition type always");
  // The condition has to be valid here, since conditions are built before the strategy is checked.
  EXPECT_EQ(build({Condition("true")}, "allSatisfied"), "unknown strategy type allSatisfied");
  EXPECT_EQ(build({Condition("regex", {{"sourcePin", "x"}, {"regex", "a"}})}),
            "condition source pin references invalid input pin x");
  // The text is RE2's own message for the unclosed group, passed on unchanged.
  EXPECT_EQ(build({Condition("regex", {{"sourcePin", "s"}, {"regex", "(a"}})}), "missing ): (a");
  // Leaving "equalsPin" out is an error even with "equalsValue" given; only an empty text selects
  // the fixed value.
  EXPECT_EQ(build({Condition("equal", {{"sourcePin", "s"}, {"equalsValue", "a"}})}),
            "value for attribute key equalsPin does not exist");
  EXPECT_EQ(build({Condition("equal", {{"sourcePin", "s"}, {"equalsPin", ""}})}),
            "value for attribute key equalsValue does not exist");
  EXPECT_EQ(build({Condition("equal", {{"sourcePin", "s"}, {"equalsPin", "x"}})}),
            "condition equals pin references invalid input pin x");
  EXPECT_EQ(build({Condition("rst", {{"ruleSetTypes", "index"}})}),
            "value for attribute key ruleSetTypes is not a list");
  // The list holds a plain text where an object is needed, so the error names its index and no
  // condition type is looked at.
  EXPECT_EQ(build({"true"}), "entry 0 for list attribute key conditions is not a map");

  auto t = NewTransformer(
      config::Attributes(Json{
          {"inputPins", {"s", "o"}}, {"conditions", Json::array()}, {"strategy", "anySatisfied"}}),
      nullptr);
  // The kind of pin does not matter below, as Configure checks count and names without evaluating
  // anything.
  const pin::Pin p = pin::Identity();
  EXPECT_EQ(ErrorOf([&] {
              t->Configure(pin::NewPins({"s", "o", "x"}, {p, p, p}));
            }),
            "too many pins, expected 2 but has 3");
  EXPECT_EQ(ErrorOf([&] { t->Configure(pin::NewPins({"s"}, {p})); }),
            "pin with name o does not exist");
}

}  // namespace
}  // namespace ozt::transformer::fork
