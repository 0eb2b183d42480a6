/*
 * Runs the filter from configuration to filtered value. Build makes a transformer from JSON
 * attributes and a provider with one known reference list, then wires an identity input, so the
 * value given to the returned function is the one being filtered. The tests compare a keeping and
 * a dropping filter on the same values, then check where the texts come from, and last the error
 * texts.
 */
#include "ozt/transformer/filter/filter.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::filter {
namespace {

using Json = platform::json::Json;
const pin::Context kCtx = pin::Context::Background();

using platform::errors::ErrorOf;

// A provider with one list, "names", whose token column holds x and y.
config::RefListProvider Lists() {
  return [](const std::string& id, const config::ColumnTypeBase&, const config::ColumnTypeBase&) {
    if (id != "names") throw platform::errors::Errorf("invalid reference list {}", id);
    return config::ColumnData{{Json("x"), Json("y")}, config::Attributes()};
  };
}

// The output pin of a filter fed with one value.
std::function<Json(const Json&)> Build(const Json& attributes) {
  auto t = NewTransformer(Lists(), config::Attributes(attributes), debug::TransformerNone());
  // The pin is taken before Configure and outlives t, which is released on return; the copy in the
  // lambda keeps working because it shares the filter's state.
  pin::Pin out = t->OutputPins().MustGet("default");
  t->Configure(pin::NewPinsWithDefault(pin::Identity()));
  return [out](const Json& value) { return out(kCtx, value); };
}

TEST(FilterTest, KeepsOrDropsListedStringsAndIntegers) {
  const Json object = {{"k", "A"}};
  struct Case {
    Json value;
    Json kept;     // "filterOut" false
    Json dropped;  // "filterOut" true
  };
  // A list that loses all its elements becomes null, not an empty list: ["b"] under keep gives
  // null. A null inside a list is an element like the others, so dropping from ["A", null] leaves
  // [null].
  const Case cases[] = {
      {"A", "A", nullptr},
      {"a", nullptr, "a"},
      {7, 7, nullptr},
      {Json(7u), Json(7u), nullptr},
      {7.0, nullptr, 7.0},  // floats are not looked up, even whole ones
      {nullptr, nullptr, nullptr},
      {true, nullptr, true},
      {object, nullptr, object},
      {Json::array({"A", "B", true, 7}), Json::array({"A", 7}), Json::array({"B", true})},
      {Json::array({"A", nullptr}), Json::array({"A"}), Json::array({nullptr})},
      {Json::array({"b"}), nullptr, Json::array({"b"})},
      {Json::array({"A", 7}), Json::array({"A", 7}), nullptr},
      {Json::array(), nullptr, nullptr},
  };
  // The text "7" matches the integer 7, signed or unsigned, while 7.0 gets through only when
  // dropping.
  auto keep = Build({{"filterOut", false}, {"values", {"A", "7"}}});
  auto drop = Build({{"filterOut", true}, {"values", {"A", "7"}}});
  for (const Case& c : cases) {
    EXPECT_EQ(keep(c.value), c.kept) << c.value;
    EXPECT_EQ(drop(c.value), c.dropped) << c.value;
  }
}

TEST(FilterTest, ValueSources) {
  // Inline values win: the list ID is not even read.
  auto inline_values =
      Build({{"filterOut", false}, {"values", {"y"}}, {"valuesReferenceListID", "missing"}});
  // Reading "missing" would have thrown in the provider during Build, before this check.
  EXPECT_EQ(inline_values("y"), "y");
  EXPECT_EQ(inline_values("x"), nullptr);
  auto from_list =
      Build({{"filterOut", false}, {"values", Json::array()}, {"valuesReferenceListID", "names"}});
  // An empty inline list counts as absent, so "names" is looked up and supplies x and y.
  EXPECT_EQ(from_list("x"), "x");
  EXPECT_EQ(from_list("z"), nullptr);
  // Neither: keeping lets nothing through, dropping everything but an empty list.
  auto keep_none = Build({{"filterOut", false}});
  auto drop_none = Build({{"filterOut", true}});
  for (const Json& value : {Json("a"), Json(1), Json::array({"a"})}) {
    EXPECT_EQ(keep_none(value), nullptr);
    EXPECT_EQ(drop_none(value), value);
  }
  EXPECT_EQ(drop_none(Json::array()), nullptr);
}

TEST(FilterTest, Errors) {
  auto build = [](const Json& attributes) {
    NewTransformer(Lists(), config::Attributes(attributes), debug::TransformerNone());
  };
  EXPECT_EQ(ErrorOf([&] { build(Json::object()); }),
            "value for attribute key filterOut does not exist");
  // A bare text is not taken as a list of one.
  EXPECT_EQ(ErrorOf([&] {
              build({{"filterOut", true}, {"values", "A"}});
            }),
            "value for attribute key values is not a list");
  EXPECT_EQ(ErrorOf([&] {
              build({{"filterOut", true}, {"valuesReferenceListID", "other"}});
            }),
            "invalid reference list other");
  // A null provider is reported with the same text as an unknown ID.
  EXPECT_EQ(ErrorOf([&] {
              NewTransformer(
                  nullptr,
                  config::Attributes(Json{{"filterOut", true}, {"valuesReferenceListID", "l"}}),
                  nullptr);
            }),
            "invalid reference list l");
  // The null debugger is accepted; the error below comes from Configure, whose only pin has
  // another name.
  auto t = NewTransformer(Lists(), config::Attributes(Json{{"filterOut", true}}), nullptr);
  pin::Pins other;
  other.Set("other", pin::Identity());
  EXPECT_EQ(ErrorOf([&] { t->Configure(other); }), "pin with name default does not exist");
}

}  // namespace
}  // namespace ozt::transformer::filter
