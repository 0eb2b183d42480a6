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
  // Without a cache, then twice with one: the second time finds the documents that were kept.
  DocumentCache documents;
  for (DocumentCache* cache : {static_cast<DocumentCache*>(nullptr), &documents, &documents}) {
    for (const Case& c : cases) {
      Prepared p = Prepare(schema, c.request, {}, cache);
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
  // Only documents that parsed and validated are kept; those that fail later, at the operation
  // name or the variables, were valid documents.
  EXPECT_EQ(documents.Documents(), 5u);
}

TEST(PrepareTest, CachedDocumentServesEachRequestItsOwnVariables) {
  type::Schema schema = type::BuildSchema({{"s", "type Query { a(n: Int!): Int }"}});
  DocumentCache documents;
  const std::string query = "query($n: Int!) { a(n: $n) }";
  Prepared first =
      Prepare(schema, Request{query, "", nlohmann::ordered_json{{"n", 1}}}, {}, &documents);
  Prepared second =
      Prepare(schema, Request{query, "", nlohmann::ordered_json{{"n", 2}}}, {}, &documents);
  ASSERT_NE(first.operation, nullptr);
  ASSERT_NE(second.operation, nullptr);
  EXPECT_EQ(first.operation->document, second.operation->document);
  EXPECT_EQ(first.operation->variables["n"], 1);
  EXPECT_EQ(second.operation->variables["n"], 2);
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

// A request handed over has its strings taken as they are coerced; what it answers, values and
// messages showing the client's values alike, is what a request that is copied answers.
TEST(PrepareTest, TakenVariablesAnswerAsCopiedOnes) {
  type::Schema schema = type::BuildSchema({{"s", R"(
    enum E { RED BLUE }
    input Address { street: String, city: String! }
    input R { id: ID!, name: String, tags: [String!], address: Address, e: E }
    input One @oneOf { a: String, b: Int }
    type Query { a(r: [R!]!, o: One, s: String): Int }
  )"}});
  const std::string query = "query($r: [R!]!, $o: One, $s: String) { a(r: $r, o: $o, s: $s) }";
  const char* variables[] = {
      R"({"r": [{"id": "1", "name": "Ann Lee", "tags": ["x", "long tag text here"],
                 "address": {"street": "1428 Elm Street", "city": "Springfield"}, "e": "RED"}],
          "o": {"b": 2}, "s": "plain"})",
      // Each error shows the value that failed, its siblings coerced (and taken) before it.
      R"({"r": [{"id": "1", "name": "Ann Lee", "address": {"street": "1428 Elm Street"}},
                {"id": 7, "name": "Bo", "nick": "b", "tags": "one tag"}]})",
      R"({"r": {"id": "1", "name": "Ann Lee", "tags": ["a", null, 3], "e": "GREEN"}})",
      R"({"r": [{"name": "no id at all", "address": {"street": "1428 Elm Street", "city": 5}}],
          "o": {"a": "x", "b": 1}, "s": ["not", "a", "string"]})",
      R"({"r": [{"id": "1"}], "o": {"a": null}})",
  };
  for (const char* text : variables) {
    const nlohmann::ordered_json raw = ParseRequestJson(text);
    const Request request{query, "", raw};
    Prepared copied = Prepare(schema, request);
    Prepared taken = Prepare(schema, Request{query, "", raw});
    EXPECT_EQ(request.variables, raw);
    ASSERT_EQ(copied.errors.size(), taken.errors.size()) << text;
    for (size_t i = 0; i < copied.errors.size(); ++i) {
      EXPECT_EQ(taken.errors[i].message, copied.errors[i].message) << text;
    }
    ASSERT_EQ(copied.operation == nullptr, taken.operation == nullptr) << text;
    if (copied.operation != nullptr) {
      EXPECT_EQ(taken.operation->variables, copied.operation->variables) << text;
    }
  }
}

}  // namespace
}  // namespace platform::graphql
