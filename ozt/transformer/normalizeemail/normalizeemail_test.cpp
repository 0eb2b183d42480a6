/*
 * Runs the email transformer over a table of inputs and checks all seven outputs of each, then
 * checks that bad set-up throws. For each row a helper builds a fresh transformer, wires a
 * constant input pin and evaluates the outputs in one fixed order. The second test covers both
 * stages at which set-up can fail: construction, which reads the attributes, and Configure, which
 * looks up the input pin.
 */
#include "ozt/transformer/normalizeemail/normalizeemail.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::transformer::normalizeemail {
namespace {

using Json = platform::json::Json;

// The order is a contract: each expected list below is compared by position, so a name moved here
// needs every row changed with it.
const std::vector<std::string> kOutputs = {"email", "local", "domain", "sld",
                                           "tld",   "first", "last"};

// The output pins are taken before Configure, so they must look up the input when evaluated, not
// when created. They are called with null data; the wired input ignores it and still returns the
// value.
std::vector<Json> Outputs(const Json& value, bool remove_plus) {
  auto transformer = NewTransformer(nullptr, config::Attributes(Json{{"removePlus", remove_plus}}));
  pin::Pins outputs = transformer->OutputPins();
  pin::Pins inputs;
  inputs.Set("default", [value](const pin::Context&, const Json&) { return value; });
  transformer->Configure(inputs);
  std::vector<Json> result;
  for (const auto& name : kOutputs) {
    result.push_back(outputs.Get(name)(platform::context::Context::Background(), nullptr));
  }
  return result;
}

TEST(NormalizeEmail, Outputs) {
  // A default-built Json is null and stands for an output without a value, which differs from the
  // empty string: "ann@host." gives the tld "", while "a@b" gives null.
  const Json n;
  struct Case {
    Json value;
    bool remove_plus;
    std::vector<Json> want;  // email, local, domain, sld, tld, first, last
  };
  // The last "@" splits the address, so "@a@b" has an empty local part and the domain "a@b". With
  // removePlus the cut can reach into the domain: "a@b+y.c" becomes "a@b". First and last need
  // exactly two non-empty parts around one "." or "_", so "a_b.c" gives neither, and they leave
  // out the plus tag even when the address keeps it.
  const std::vector<Case> cases = {
      {"jane.doe+news@mail.example.test",
       true,
       {"jane.doe@mail.example.test", "jane.doe", "mail.example.test", "mail.example", "test",
        "jane", "doe"}},
      {"jane.doe+news@mail.example.test",
       false,
       {"jane.doe+news@mail.example.test", "jane.doe+news", "mail.example.test", "mail.example",
        "test", "jane", "doe"}},
      {"Jane Doe <jane . doe@Example.ORG>",
       true,
       {"jane.doe@Example.ORG", "jane.doe", "Example.ORG", "Example", "ORG", "jane", "doe"}},
      {"Jane Doe <jane.doe@example.org", true, {n, n, n, n, n, n, n}},
      {"a@x.test, b@y.test", true, {"a@x.test", "a", "x.test", "x", "test", n, n}},
      {"a@x.test;b@y.test", false, {"a@x.test", "a", "x.test", "x", "test", n, n}},
      {"a@b+y.c", true, {"a@b", "a", "b", "b", n, n, n}},
      {"a@b", true, {"a@b", "a", "b", "b", n, n, n}},
      {"ann@host.", true, {"ann@host.", "ann", "host.", "host", "", n, n}},
      {"@a@b", true, {"@a@b", "", "a@b", "a@b", n, n, n}},
      {"@ab", true, {n, n, n, n, n, n, n}},
      {"ab@", true, {n, n, n, n, n, n, n}},
      {"a@@b", true, {n, n, n, n, n, n, n}},
      {"a@", true, {n, n, n, n, n, n, n}},
      {"j_doe@x.y", true, {"j_doe@x.y", "j_doe", "x.y", "x", "y", "j", "doe"}},
      {"jean-luc.picard@x.y",
       true,
       {"jean-luc.picard@x.y", "jean-luc.picard", "x.y", "x", "y", "jean-luc", "picard"}},
      {".doe@x.y", true, {".doe@x.y", ".doe", "x.y", "x", "y", n, n}},
      {"doe.@x.y", true, {"doe.@x.y", "doe.", "x.y", "x", "y", n, n}},
      {"a.b.c@x.y", true, {"a.b.c@x.y", "a.b.c", "x.y", "x", "y", n, n}},
      {"a_b.c@x.y", true, {"a_b.c@x.y", "a_b.c", "x.y", "x", "y", n, n}},
      {"é.ü@x.y", true, {"é.ü@x.y", "é.ü", "x.y", "x", "y", "é", "ü"}},
      {5, true, {n, n, n, n, n, n, n}},
      {Json::array({"a@b.c"}), true, {n, n, n, n, n, n, n}},
      {nullptr, false, {n, n, n, n, n, n, n}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outputs(c.value, c.remove_plus), c.want) << c.value << " " << c.remove_plus;
  }
}

TEST(NormalizeEmail, RemovePlusIsRequired) {
  // A missing attribute and the string "true" both throw: the flag has no default and text is not
  // converted to a boolean.
  for (const Json& attributes : {Json::object(), Json{{"removePlus", "true"}}}) {
    EXPECT_THROW(NewTransformer(nullptr, config::Attributes(attributes)), platform::errors::Error);
  }
  auto transformer = NewTransformer(nullptr, config::Attributes(Json{{"removePlus", true}}));
  EXPECT_THROW(transformer->Configure(pin::Pins()), platform::errors::Error);
}

}  // namespace
}  // namespace ozt::transformer::normalizeemail
