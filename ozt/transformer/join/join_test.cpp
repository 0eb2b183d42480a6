/*
 * Checks the merging of values, the naming of inputs and the construction errors. JoinOne turns a
 * list of values into constant input pins of a single output and returns what that output yields,
 * so the strategy cases are plain tables of values and results. The wiring and error tests build
 * transformers themselves, because they need several outputs, wrong pin sets or incomplete
 * attributes.
 */
#include "ozt/transformer/join/join.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::join {
namespace {

using Json = platform::json::Json;

using platform::errors::ErrorOf;

// Joins the values as the inputs 0, 1, ... of one output "out".
Json JoinOne(const Json& attributes, const std::vector<Json>& values) {
  // Works on a copy, because the cases share their attribute objects. The two keys added here are
  // derived from the values, so a case states just its strategy settings.
  Json with = attributes;
  with["outputPins"] = {"out"};
  with["inputsPerOutput"] = values.size();
  auto t = NewTransformer(config::Attributes(with), debug::TransformerNone());
  // Taken before Configure on purpose: the pins must pick up inputs that are wired afterwards.
  pin::Pins outputs = t->OutputPins();
  pin::Pins inputs;
  for (size_t i = 0; i < values.size(); ++i) {
    // The value is captured by copy, so the pin does not depend on the vector. Context and data
    // are ignored.
    inputs.Set("out" + std::to_string(i),
               [value = values[i]](const pin::Context&, const Json&) { return value; });
  }
  t->Configure(inputs);
  return outputs.MustGet("out")(pin::Context::Background(), nullptr);
}

TEST(JoinTest, Strategies) {
  const Json first = {{"strategy", "firstNonEmpty"}};
  const Json list = {{"strategy", "arrayJoin"}};
  const Json concat = {{"strategy", "stringConcat"}, {"separator", "-"}};
  Json required = concat;
  // Marks the second input, index 1, as required; the index is given as text.
  required["requiredInputs"] = {"1"};
  struct Case {
    std::string name;
    Json attributes;
    std::vector<Json> values;
    Json want;
  };
  // In the case with booleans and objects, true and the object add nothing while "" and 7 are
  // collected, so the separator stands between an empty text and "7": "-7". The float 1000000.0 is
  // written in its short form "1e+06". An empty string counts as present for firstNonEmpty, which
  // therefore returns "" and not "b".
  const Case cases[] = {
      {"first present", first, {nullptr, "", "b"}, ""},
      {"first, none", first, {nullptr, nullptr}, nullptr},
      {"list keeps lists whole",
       list,
       {Json::array({"a", "b"}), "c"},
       Json::array({Json::array({"a", "b"}), "c"})},
      {"list, none", list, {nullptr}, nullptr},
      {"concat skips null", concat, {"A", nullptr, 1000000.0}, "A-1e+06"},
      {"concat, required null", required, {"A", nullptr, 1000000.0}, nullptr},
      {"concat flattens lists",
       concat,
       {Json::array({"B", Json::array({"C", 2})}), "D"},
       "B-C-2-D"},
      {"concat, null inside a required list",
       required,
       {"A", Json::array({"B", nullptr})},
       nullptr},
      {"concat, null inside an optional list", concat, {Json::array({"B", nullptr}), "E"}, "B-E"},
      {"concat ignores booleans and objects", concat, {true, Json{{"k", 1}}, "", 7}, "-7"},
      {"concat, nothing collected", concat, {true, nullptr}, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinOne(c.attributes, c.values), c.want) << c.name;
}

TEST(JoinTest, InputNamesAndPins) {
  // Two outputs, so a count of 2 expects the four pins name0, city0, name1 and city1.
  auto build = [](int64_t per_output) {
    return NewTransformer(config::Attributes(Json{{"outputPins", {"name", "city"}},
                                                  {"inputsPerOutput", per_output},
                                                  {"strategy", "firstNonEmpty"}}),
                          nullptr);
  };
  const pin::Pin p = pin::Identity();
  auto t = build(2);
  EXPECT_EQ(
      ErrorOf([&] {
        // All four expected names are present, so it is the count alone that rejects the extra pin
        // "x".
        t->Configure(pin::NewPins({"name0", "name1", "city0", "city1", "x"}, {p, p, p, p, p}));
      }),
      "too many pins, expected 4 but has 5");
  // Missing names are found index by index, output by output.
  EXPECT_EQ(ErrorOf([&] {
              // Three pins pass the count check, since it only limits the number from above; the
              // lookup then finds city0 missing.
              t->Configure(pin::NewPins({"name0", "name1", "city1"}, {p, p, p}));
            }),
            "pin with name city0 does not exist");
  // The same transformer is used after two failed attempts, which must not prevent a correct
  // configuration.
  t->Configure(pin::NewPins({"name0", "name1", "city0", "city1"}, {p, p, p, p}));
  EXPECT_EQ(t->OutputPins().MustGet("city")(pin::Context::Background(), "v"), "v");

  // No inputs per output (a negative count too): no pins are accepted, every output is null.
  for (int64_t n : {0, -3}) {
    auto none = build(n);
    pin::Pins outputs = none->OutputPins();
    // For -3 the message must also say 0, because the negative count is clamped at construction.
    EXPECT_EQ(ErrorOf([&] { none->Configure(pin::NewPins({"name0"}, {p})); }),
              "too many pins, expected 0 but has 1");
    none->Configure(pin::Pins());
    // This output was taken before both Configure calls; with no inputs it gives null whatever the
    // data is.
    EXPECT_EQ(outputs.MustGet("name")(pin::Context::Background(), "v"), nullptr);
  }
  // A huge count fails at the first missing name without listing the names first.
  EXPECT_EQ(ErrorOf([&] { build(int64_t{1} << 60)->Configure(pin::NewPins({"name0"}, {p})); }),
            "pin with name city0 does not exist");
}

TEST(JoinTest, ConstructionErrors) {
  struct Case {
    Json attributes;
    std::string error;
  };
  // The cases follow the order in which attributes are read. The first lacks "inputsPerOutput" and
  // "strategy" too, yet the empty output list is what gets reported. In the last one the required
  // index is the number 0, which is refused because indexes must be strings.
  const Case cases[] = {
      {{{"outputPins", Json::array()}}, "must have at least one output pin"},
      {{{"outputPins", {"a"}}}, "value for attribute key inputsPerOutput does not exist"},
      {{{"outputPins", {"a"}}, {"inputsPerOutput", 1}, {"strategy", "concat"}},
       "unknown strategy type concat"},
      {{{"outputPins", {"a"}}, {"inputsPerOutput", 1}, {"strategy", "stringConcat"}},
       "value for attribute key separator does not exist"},
      {{{"outputPins", {"a"}},
        {"inputsPerOutput", 1},
        {"strategy", "stringConcat"},
        {"separator", " "},
        {"requiredInputs", {0}}},
       "entry 0 for list attribute key requiredInputs is not a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { NewTransformer(config::Attributes(c.attributes), nullptr); }), c.error);
  }
}

}  // namespace
}  // namespace ozt::transformer::join
