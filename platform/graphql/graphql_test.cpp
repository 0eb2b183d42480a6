#include "platform/graphql/graphql.h"

#include <gtest/gtest.h>

#include "platform/graphql/type/build_schema.h"

namespace platform::graphql {
namespace {

TEST(PrepareTest, EveryRequestFailureComesBackAsErrors) {
  type::Schema schema = type::BuildSchema({{"s", "type Query { a(n: Int!): Int, b: Int }"}});
  struct Case {
    Request request;
    std::string error;  // empty: prepared
  };
  const Case cases[] = {
      {{"{ b }", "", nullptr}, ""},
      {{"query A { b } query B { a(n: 1) }", "B", nullptr}, ""},
      {{"{ b", "", nullptr}, "Syntax Error: Expected Name, found <EOF>."},
      {{"{ c }", "", nullptr}, "Cannot query field \"c\" on type \"Query\"."},
      {{"query A { b } query B { b }", "", nullptr},
       "Must provide operation name if query contains multiple operations."},
      {{"query A { b }", "C", nullptr}, "Unknown operation named \"C\"."},
      {{"query($n: Int!) { a(n: $n) }", "", nlohmann::json{{"n", "x"}}},
       "Variable \"$n\" got invalid value \"x\"; Int cannot represent non-integer value: \"x\""},
  };
  for (const Case& c : cases) {
    Prepared p = Prepare(schema, c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(p.errors.empty()) << c.request.query;
      EXPECT_NE(p.operation, nullptr) << c.request.query;
    } else {
      ASSERT_FALSE(p.errors.empty()) << c.request.query;
      EXPECT_EQ(p.errors[0].message, c.error);
      EXPECT_EQ(p.operation, nullptr);
    }
  }
}

}  // namespace
}  // namespace platform::graphql
