/*
 * Checks schema building end to end by passing small SDL texts to BuildSchema and comparing the
 * outcome. Good input is inspected through the Schema's lookups; bad input goes through a helper
 * that turns the thrown Error into text, so a table can pin exact messages. The last test feeds
 * printed output back in, which ties the builder to PrintSchema.
 */
#include "platform/graphql/type/build_schema.h"

#include <gtest/gtest.h>

#include "platform/graphql/type/print_schema.h"

namespace platform::graphql::type {
namespace {

// Flattens both outcomes into one string. "built" matches no expected message, so a case that
// unexpectedly succeeds fails its comparison.
std::string BuildError(const std::vector<SchemaSource>& sources) {
  try {
    BuildSchema(sources);
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "built";
}

// The extension in a.graphqls precedes the type it extends, so merging while reading would fail. b
// gives id and score, then a adds edgeInsights and c adds recordInsights; the type's source stays
// with its definition.
TEST(BuildSchemaTest, ExtensionsFollowDefinitionsInSourceOrder) {
  Schema schema = BuildSchema({
      {"a.graphqls", "extend type Entity { edgeInsights: Int! }"},
      {"b.graphqls", "type Query { entity: Entity }\ntype Entity { id: ID!, score: Float }"},
      {"c.graphqls", "extend type Entity { recordInsights: String! }"},
  });
  const NamedType* entity = schema.FindType("Entity");
  ASSERT_NE(entity, nullptr);
  std::vector<std::string> names;
  for (const Field& f : entity->fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "score", "edgeInsights", "recordInsights"}));
  EXPECT_EQ(entity->source, "b.graphqls");
  EXPECT_EQ(schema.QueryType()->name, "Query");
  EXPECT_EQ(schema.MutationType(), nullptr);
  // No source here declares @defer or __Schema; both come from the prelude.
  EXPECT_NE(schema.FindDirective("defer"), nullptr);
  EXPECT_NE(schema.FindType("__Schema"), nullptr);
}

TEST(BuildSchemaTest, ErrorsNameSourceAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"type Query {\n  a: Missing\n}", "s.graphqls:2: Unknown type \"Missing\"."},
      {"type Query {\n  a: Int\n  a: Int\n}",
       "s.graphqls:3: Field \"Query.a\" can only be defined once."},
      {"type Query { a: Int }\n\ntype Query { b: Int }",
       "s.graphqls:3: There can be only one type named \"Query\"."},
      {"type Query { a: Int }\nextend type Nope { b: Int }",
       "s.graphqls:2: Cannot extend type \"Nope\" because it is not defined."},
      {"type Query {\n  a(x: Int = \"s\"): Int\n}",
       "s.graphqls:2: Argument Query.a(x:) has invalid default value: \"s\"."},
      {"type Query {\n  a: Int @unknown\n}", "s.graphqls:2: Unknown directive \"@unknown\"."},
      {"type Query {\n  a: In\n}\ninput In { x: Int }",
       "s.graphqls:2: The type of Query.a must be Output Type but got: In."},
      {"interface I { id: ID! }\ntype Query implements I {\n  id: String\n}",
       "s.graphqls:2: Interface field I.id expects type ID! but Query.id is type String."},
      {"type Query {\n  a: Int\n", "s.graphqls:3: Syntax Error: Expected Name, found <EOF>."},
      {"type Mutation { a: Int }", "schema: Query root type must be provided."},
      {"type Query { a: Int }\ninput A { b: B! }\ninput B { a: A! }",
       "s.graphqls:2: Cannot reference Input Object \"A\" within itself through a series of "
       "non-null fields: \"b.a\"."},
      {"type Query { __a: Int }",
       "s.graphqls:1: Name \"__a\" must not begin with \"__\", which is reserved by GraphQL "
       "introspection."},
      {"type Query { a: Int }\nquery { a }",
       "s.graphqls:2: Operations and fragments are not allowed in a schema."},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildError({{"s.graphqls", c.text}}), c.error) << c.text;
}

TEST(BuildSchemaTest, PrintedSchemaBuildsTheSameSchema) {
  const std::string sdl = R"(
"Root"
type Query {
  "A thing."
  thing(id: ID!, mode: Mode = FAST, "described" tags: [String!] = ["a"]): Thing @deprecated
  any: Any
}

scalar Any @specifiedBy(url: "https://example.com")

enum Mode { FAST SLOW @deprecated(reason: "too slow") }

interface Node { id: ID! }
type Thing implements Node { id: ID! other: Other }
union Other = Thing
input Filter @oneOf { a: Int, b: String }
directive @tag(name: String) repeatable on FIELD_DEFINITION
)";
  Schema first = BuildSchema({{"s", sdl}});
  std::string printed = PrintSchema(first);
  Schema second = BuildSchema({{"printed", printed}});
  // Comparing text covers whatever PrintSchema emits, but not what it drops, hence the direct
  // checks below.
  EXPECT_EQ(PrintSchema(second), printed);
  EXPECT_NE(printed.find("thing(\n    id: ID!\n    mode: Mode = FAST\n    \"\"\"described\"\"\"\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(second.FindType("Filter")->one_of);
}

}  // namespace
}  // namespace platform::graphql::type
