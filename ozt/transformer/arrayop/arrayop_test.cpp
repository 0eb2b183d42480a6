/*
 * Checks the list operations through the transformer as a whole, from attributes to output pin,
 * and the error texts of building and configuring it. Apply wires a single input named "v" and
 * returns its output for one value; the table in the first test feeds it case by case. The second
 * test collects messages with ErrorOf, so it also fixes which error comes first when several
 * things are wrong.
 */
#include "ozt/transformer/arrayop/arrayop.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::arrayop {
namespace {

using Json = platform::json::Json;

using platform::errors::ErrorOf;

// Runs the operation of the attributes over one input "v".
Json Apply(Json attributes, const Json& value) {
  attributes["inputPins"] = {"v"};
  auto t = NewTransformer(config::Attributes(attributes), debug::TransformerNone());
  // Taken before Configure on purpose or not, this order works because an output looks its input
  // up in the shared state only when it is called.
  pin::Pins outputs = t->OutputPins();
  // The identity pin hands the value given to the output call straight to the operation.
  t->Configure(pin::NewPins({"v"}, {pin::Identity()}));
  return outputs.MustGet("v")(pin::Context::Background(), value);
}

TEST(ArrayopTest, Operations) {
  const Json mixed = Json::array({"B", "a", 10, 2.5, nullptr, true});
  const Json letters = Json::array({"a", "b", "c", "d"});
  const Json people = Json::array({Json{{"name", "ANNA"}}, Json{{"name", ""}}, Json::object()});
  // Going through a vector makes the result a list whatever its elements look like, one-element
  // and nested lists included.
  auto list = [](std::vector<Json> elements) { return Json(std::move(elements)); };
  struct Case {
    std::string name;
    Json attributes;
    Json value;
    Json want;
  };
  // Some expected values need a closer look. Ascending sort puts numbers before strings, then
  // true, then null, and "B" before "a". A limit of 1.9 counts as 1. To unique, 1.0 and 1 differ
  // in kind, while the lists ["a b"] and ["a", "b"] have the same text, so the second is dropped.
  // Extract lower-cases; a missing first name leaves " smith" with its separator, and an element
  // with none of the paths gives no entry.
  const Case cases[] = {
      {"sort ascending", {{"operation", "sort"}}, mixed, list({2.5, 10, "B", "a", true, nullptr})},
      {"sort descending",
       {{"operation", "sort"}, {"asc", false}},
       mixed,
       list({nullptr, true, "a", "B", 10, 2.5})},
      {"slice", {{"operation", "slice"}, {"offset", 1}, {"limit", 2}}, letters, list({"b", "c"})},
      {"slice to the end",
       {{"operation", "slice"}, {"offset", 3}, {"limit", 2}},
       letters,
       list({"d"})},
      {"slice past the end",
       {{"operation", "slice"}, {"offset", 4}, {"limit", 2}},
       letters,
       nullptr},
      {"slice before the start",
       {{"operation", "slice"}, {"offset", -1}, {"limit", 2}},
       letters,
       nullptr},
      {"slice of nothing", {{"operation", "slice"}, {"offset", 1}, {"limit", 0}}, letters, nullptr},
      // Offset plus limit beyond the 64-bit range must not wrap around.
      {"slice with the largest limit",
       {{"operation", "slice"}, {"offset", 1}, {"limit", 1e30}},
       letters,
       list({"b", "c", "d"})},
      {"slice default offset", {{"operation", "slice"}, {"limit", 1.9}}, letters, list({"a"})},
      {"unique by kind and text",
       {{"operation", "unique"}},
       list({1.0, "1", 1.0, 1}),
       list({1.0, "1", 1})},
      {"unique lists by text",
       {{"operation", "unique"}},
       list({list({"a b"}), list({"a", "b"})}),
       list({list({"a b"})})},
      {"extract one path", {{"operation", "extract"}, {"paths", {"name"}}}, people, list({"anna"})},
      {"extract several paths",
       {{"operation", "extract"}, {"paths", {"first", "last"}}, {"separator", " "}},
       list({Json{{"last", "Smith"}}, Json{{"other", 1}}, Json{{"first", "A"}, {"last", 2.0}}}),
       list({" smith", "a 2"})},
      {"extract no path",
       {{"operation", "extract"}, {"paths", Json::array()}, {"separator", " "}},
       people,
       nullptr},
      {"verifysize within",
       {{"operation", "verifysize"}, {"min", 2}, {"max", 3}},
       list({1, 2}),
       list({1, 2})},
      {"verifysize too short",
       {{"operation", "verifysize"}, {"min", 2}, {"max", 3}},
       list({1}),
       nullptr},
      {"verifysize too long",
       {{"operation", "verifysize"}, {"min", 2}, {"max", 3}},
       list({1, 2, 3, 4}),
       nullptr},
      {"verifysize max 0", {{"operation", "verifysize"}, {"max", 0}}, list({1}), nullptr},
      {"verifysize unbounded", {{"operation", "verifysize"}}, letters, letters},
      {"not a list", {{"operation", "unique"}}, "a", nullptr},
      {"number", {{"operation", "verifysize"}}, 3, nullptr},
      {"object", {{"operation", "sort"}}, Json{{"k", 1}}, nullptr},
      {"null", {{"operation", "verifysize"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Json before = c.value;
    // A mismatch prints the case name and the loop goes on, since EXPECT_EQ does not end the test.
    EXPECT_EQ(Apply(c.attributes, c.value), c.want) << c.name;
    EXPECT_EQ(c.value, before) << c.name;  // the input list keeps its order and elements
  }
}

TEST(ArrayopTest, Errors) {
  auto build = [](const Json& attributes) {
    // The null debugger is accepted at construction, so the errors seen here come from the
    // attributes.
    return ErrorOf([&] { NewTransformer(config::Attributes(attributes), nullptr); });
  };
  // The operation is built before "inputPins" is read.
  EXPECT_EQ(build(Json::object()), "value for attribute key operation does not exist");
  // An unknown name fails before any operation is built, so the message lacks the "could not
  // create" prefix.
  EXPECT_EQ(build({{"operation", "reverse"}}), "array operation reverse not found");
  EXPECT_EQ(build({{"operation", "slice"}}),
            "could not create array operation slice: value for attribute key limit does not "
            "exist");
  // Two paths need a separator to join their values; the single path in the table above does
  // without one.
  EXPECT_EQ(build({{"operation", "extract"}, {"paths", {"a", "b"}}}),
            "could not create array operation extract: value for attribute key separator does "
            "not exist");
  EXPECT_EQ(build({{"operation", "sort"}, {"asc", "yes"}}),
            "could not create array operation sort: invalid type string for attribute key asc");
  // Unique builds without attributes of its own, so the missing "inputPins" is the first thing to
  // fail.
  EXPECT_EQ(build({{"operation", "unique"}}), "value for attribute key inputPins does not exist");
  auto t = NewTransformer(
      config::Attributes(Json{{"operation", "unique"}, {"inputPins", {"a", "b"}}}), nullptr);
  const pin::Pin p = pin::Identity();
  // Both expected names are present, so it is the surplus pin c that is refused, by count.
  EXPECT_EQ(ErrorOf([&] {
              t->Configure(pin::NewPins({"a", "b", "c"}, {p, p, p}));
            }),
            "too many pins, expected 2 but has 3");
  // With too few pins the message names the missing one instead of giving a count.
  EXPECT_EQ(ErrorOf([&] { t->Configure(pin::NewPins({"b"}, {p})); }),
            "pin with name a does not exist");
}

}  // namespace
}  // namespace ozt::transformer::arrayop
