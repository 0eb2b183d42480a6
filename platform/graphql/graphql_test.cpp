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
      {{"{ c }", "", nullptr},
       "Cannot query field \"c\" on type \"Query\". Did you mean \"a\" or \"b\"?"},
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

TEST(PrepareTest, DeepRequestJsonIsRefusedBeforeAnyValueIsBuilt) {
  type::Schema schema = type::BuildSchema({{"s", "scalar Any type Query { a(v: Any): Int }"}});
  // A 120 KB body whose variables nest 60,000 levels: once it overflowed the stack.
  std::string deep = R"({"query": "query($v: Any) { a(v: $v) }", "variables": {"v": )" +
                     std::string(60000, '[') + std::string(60000, ']') + "}}";
  try {
    ParseRequestJson(deep);
    ADD_FAILURE() << "deep request JSON accepted";
  } catch (const language::RequestError& e) {
    EXPECT_EQ(e.Errors().at(0).message,
              "Request JSON nests more than 100 levels of arrays and objects.");
  }
  EXPECT_THROW(ParseRequestJson(R"({"query": )"), language::RequestError);

  // The process goes on: a request at the bound is prepared, one past it refused in Prepare too.
  auto at_bound = [](int depth) {
    return R"({"query": "query($v: Any) { a(v: $v) }", "variables": {"v": )" +
           std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
  };
  nlohmann::ordered_json body = ParseRequestJson(at_bound(100));
  Prepared ok = Prepare(schema, Request{body["query"].get<std::string>(), "", body["variables"]});
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_THROW(ParseRequestJson(at_bound(101)), language::RequestError);
  nlohmann::ordered_json deeper = ParseRequestJson(at_bound(102), 200);
  Prepared refused =
      Prepare(schema, Request{deeper["query"].get<std::string>(), "", deeper["variables"]});
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0].message,
            "Variables nest more than 100 levels of arrays and objects.");
}

}  // namespace
}  // namespace platform::graphql
