/*
 * Checks that the two outputs trade values under an "index" context and pass them straight under
 * other types or none. Constant inputs make the origin of a value visible, and a recording
 * debugger shows which input was read. The second test covers the pin names that Configure
 * accepts.
 */
#include "ozt/transformer/flip/flip.h"

#include <gtest/gtest.h>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::flip {
namespace {

using Json = platform::json::Json;

pin::Pin Constant(Json value) {
  return [value](const pin::Context&, const Json&) { return value; };
}

// Records what the transformer reports.
class Recorder : public debug::TransformerDebugger {
 public:
  void Add(const std::function<std::pair<std::string, Json>()>& fn) const override {
    names.push_back(fn().first);
  }
  // Mutable because Add is const in the interface it overrides.
  mutable std::vector<std::string> names;
};

TEST(FlipTest, SwapsOnlyWhileIndexing) {
  auto recorder = std::make_shared<Recorder>();
  auto t = NewTransformer(recorder);
  // Taken before Configure, which works because the pins read the inputs from the shared state
  // when evaluated.
  pin::Pins outputs = t->OutputPins();
  t->Configure(pin::NewPins({"a", "b"}, {Constant("A"), Constant("B")}));
  auto with_type = [](const std::string& type) {
    return context::WithRuleSetType(pin::Context::Background(), type);
  };
  EXPECT_EQ(outputs.MustGet("a")(with_type("index"), nullptr), "B");
  EXPECT_EQ(outputs.MustGet("b")(with_type("index"), nullptr), "A");
  // Reported under the name of the input whose value is forwarded.
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"b", "a"}));
  for (const std::string type : {"link", "deduplicate", "search", "consistency"}) {
    EXPECT_EQ(outputs.MustGet("a")(with_type(type), nullptr), "A") << type;
    EXPECT_EQ(outputs.MustGet("b")(with_type(type), nullptr), "B") << type;
  }
  // Without a rule-set type the lookup throws inside the transformer, which counts as not
  // indexing.
  EXPECT_EQ(outputs.MustGet("a")(pin::Context::Background(), nullptr), "A");
}

TEST(FlipTest, NeedsExactlyPinsAAndB) {
  auto configure = [](const pin::Pins& pins) {
    try {
      NewTransformer(nullptr)->Configure(pins);
    } catch (const platform::errors::Error& e) {
      return e.Text();
    }
    return std::string("<no error>");
  };
  const pin::Pin p = Constant(1);
  EXPECT_EQ(configure(pin::NewPins({"a", "b", "c"}, {p, p, p})),
            "too many pins, expected 2 but has 3");
  EXPECT_EQ(configure(pin::NewPins({"a"}, {p})), "pin with name b does not exist");
  // The count of two is right here, so the missing name is what gets reported.
  EXPECT_EQ(configure(pin::NewPins({"a", "c"}, {p, p})), "pin with name b does not exist");
}

}  // namespace
}  // namespace ozt::transformer::flip
