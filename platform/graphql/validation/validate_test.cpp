#include "platform/graphql/validation/validate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/type/build_schema.h"

namespace platform::graphql::validation {
namespace {

type::Schema Schema() {
  return type::BuildSchema({{"s",
                             "type Query { a: Int, q: Query, list(n: Int!): [Query!] }\n"
                             "type Subscription { x: Int, y: Int }"}});
}

std::vector<language::GraphQLError> Check(const std::string& query,
                                          const ValidateOptions& options = {}) {
  static const type::Schema kSchema = Schema();
  return Validate(kSchema, language::Parse(query), options);
}

TEST(ValidateTest, DepthIsMeasuredThroughFragments) {
  // Each fragment nests one field; the chain nests 150 levels although no fragment is deep.
  std::string doc = "{ ...F0 }\n";
  for (int i = 0; i < 150; ++i)
    doc += fmt::format("fragment F{} on Query {{ q {{ ...F{} }} }}\n", i, i + 1);
  doc += "fragment F150 on Query { a }\n";
  auto errors = Check(doc);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Document exceeds maximum depth of 100.");
  ValidateOptions deep;
  deep.max_depth = 400;
  EXPECT_TRUE(Check(doc, deep).empty());
}

TEST(ValidateTest, CyclesAndFanOutFinish) {
  // Every fragment spreads the next one twice: 2^60 paths, each fragment visited once.
  std::string doc = "{ ...F0 }\n";
  for (int i = 0; i < 60; ++i) {
    doc += fmt::format("fragment F{} on Query {{ a ...F{} q {{ ...F{} }} }}\n", i, i + 1, i + 1);
  }
  doc += "fragment F60 on Query { a }\n";
  ValidateOptions options;
  options.max_depth = 1000;
  options.max_expanded_selections = std::numeric_limits<long>::max();
  EXPECT_TRUE(Check(doc, options).empty());
  auto cyclic = Check("{ ...A }\nfragment A on Query { q { ...B } }\nfragment B on Query { ...A }");
  ASSERT_EQ(cyclic.size(), 1u);
  EXPECT_EQ(cyclic[0].message, "Cannot spread fragment \"A\" within itself via \"B\".");
}

TEST(ValidateTest, FragmentsThatMultiplyFieldsAreRefused) {
  // Each fragment selects the next one twice: 2^40 selections once expanded, from 40 lines.
  std::string doc = "{ ...F0 }\n";
  for (int i = 0; i < 40; ++i) {
    doc += fmt::format("fragment F{} on Query {{ q {{ ...F{} }} r: q {{ ...F{} }} }}\n", i, i + 1,
                       i + 1);
  }
  doc += "fragment F40 on Query { a }\n";
  auto errors = Check(doc);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message,
            "Document has more than 100000 selections once its fragments are expanded.");
}

TEST(ValidateTest, ErrorLimitAbortsValidation) {
  std::string doc = "{";
  for (int i = 0; i < 20; ++i) doc += fmt::format(" f{}", i);
  doc += " }";
  ValidateOptions options;
  options.max_errors = 5;
  auto errors = Check(doc, options);
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors.back().message,
            "Too many validation errors, error limit reached. Validation aborted.");
}

TEST(ValidateTest, SubscriptionSelectsOneRootField) {
  auto errors = Check("subscription S { x ... { y } }");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Subscription \"S\" must select only one top level field.");
  EXPECT_TRUE(Check("subscription S { x y @skip(if: true) }").empty());
}

}  // namespace
}  // namespace platform::graphql::validation
