/*
 * Checks the parser from both sides: what valid source becomes, and which message and location a
 * bad source gives. Valid text goes through Parse or ParseValue and is compared with the syntax
 * nodes or with the text Print makes of them. Bad text goes through ParseError, which turns the
 * thrown RequestError into a plain value that the tables of cases can compare.
 */
#include "platform/graphql/language/parser.h"

#include <gtest/gtest.h>

#include "platform/graphql/language/printer.h"

namespace platform::graphql::language {
namespace {

// Gives back the first error of the exception. If the source parses after all, ADD_FAILURE fails
// the test without leaving it, and the empty error returned then misses the expected message too.
GraphQLError ParseError(std::string_view source, const ParseLimits& limits = {}) {
  try {
    Parse(source, limits);
  } catch (const RequestError& e) {
    return e.Errors().front();
  }
  ADD_FAILURE() << "parsed: " << source;
  return {};
}

// The source is already in the layout Print produces, so printing the parsed document must give it
// back character for character; text in another layout would fail here even if parsed correctly.
TEST(ParserTest, ExecutableDocumentRoundTrip) {
  const std::string source =
      "query Q($a: [Int!]! = [1, 2], $b: In = {x: \"s\\n\", y: null}) @d {\n"
      "  alias: f(a: $a, e: ENUM, f: 1.5e3, t: true) @skip(if: false) {\n"
      "    ...Frag\n"
      "    ... on T {\n"
      "      g\n"
      "    }\n"
      "    ... @include(if: true) {\n"
      "      h\n"
      "    }\n"
      "  }\n"
      "}\n\n"
      "fragment Frag on T {\n"
      "  id\n"
      "}";
  Document doc = Parse(source);
  EXPECT_EQ(Print(doc), source);
  const auto& op = std::get<OperationDefinition>(doc.definitions[0]);
  EXPECT_EQ(op.variables[0].loc, (Location{1, 9}));
  EXPECT_EQ(op.selection_set.selections[0].loc, (Location{2, 3}));
  EXPECT_EQ(op.selection_set.selections[0].ResponseKey(), "alias");
}

TEST(ParserTest, SchemaLanguage) {
  Document doc = Parse(R"(
    """
      Block
        description
    """
    type A implements B & C @key(f: "id") {
      "field" f(x: Int = 3 @deprecated): [String!]! @deprecated(reason: "old")
    }
    extend type A { g: Int }
    union U = | A | D
    enum E { X Y }
    input I { a: Int = 1, b: [E!] }
    scalar S @specifiedBy(url: "u")
    directive @key(f: String!) repeatable on OBJECT | FIELD_DEFINITION
    schema { query: A }
    extend schema @key(f: "x")
  )");
  // ASSERT rather than EXPECT, because the lines below index into the definitions and would read
  // past the end of a shorter list.
  ASSERT_EQ(doc.definitions.size(), 9u);
  const auto& a = std::get<TypeDefinition>(doc.definitions[0]);
  // The block string loses its blank first and last lines and the indentation common to its lines,
  // so the two extra spaces before "description" remain.
  EXPECT_EQ(*a.description, "Block\n  description");
  EXPECT_EQ(a.interfaces.size(), 2u);
  EXPECT_EQ(TypeString(*a.fields[0].type), "[String!]!");
  EXPECT_EQ(Print(*a.fields[0].arguments[0].default_value), "3");
  EXPECT_TRUE(std::get<TypeDefinition>(doc.definitions[1]).extension);
  EXPECT_EQ(std::get<TypeDefinition>(doc.definitions[2]).members.size(), 2u);
  EXPECT_TRUE(std::get<DirectiveDefinition>(doc.definitions[6]).repeatable);
  EXPECT_TRUE(std::get<SchemaDefinition>(doc.definitions[8]).extension);
}

TEST(ParserTest, StringsAndNumbers) {
  EXPECT_EQ(ParseValue(R"("a\u00e9\u{1F600}\ud83d\ude00\t")").text,
            "a\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80\t");
  // The first line does not count for the common indentation and keeps its two spaces. The others
  // have four and two, so two are cut from each, and the escaped triple quote becomes a plain one.
  EXPECT_EQ(ParseValue("\"\"\"  x\n    y\n  \\\"\"\" \"\"\"").text, "  x\n  y\n\"\"\" ");
  EXPECT_EQ(ParseValue("-0").kind, ValueKind::kInt);
  EXPECT_EQ(ParseValue("1E-2").kind, ValueKind::kFloat);
}

TEST(ParserTest, SyntaxErrorsCarryLocations) {
  struct Case {
    const char* source;
    const char* message;
    Location loc;
  };
  // An error inside a token points at the offending character, not at the token's start: in "{
  // a(x: 01) }" the number begins at column 8 and the error is at 9. An unterminated string is
  // reported where its line ends.
  const Case cases[] = {
      {"{", "Syntax Error: Expected Name, found <EOF>.", {1, 2}},
      {"{ a }}", "Syntax Error: Unexpected \"}\".", {1, 6}},
      {"query { a(x: $) }", "Syntax Error: Expected Name, found \")\".", {1, 15}},
      {"{ a(x: 01) }", "Syntax Error: Invalid number, unexpected digit after 0: \"1\".", {1, 9}},
      {"{ a(x: 1.) }", "Syntax Error: Invalid number, expected digit but got: \")\".", {1, 10}},
      {"{ a(x: \"\\q\") }", "Syntax Error: Invalid character escape sequence: \"\\q\".", {1, 9}},
      {"{ a(x: \"\\uD800\") }",
       "Syntax Error: Invalid Unicode escape sequence: \"\\uD800\".",
       {1, 9}},
      {"\n  { a(x: \"b\n\") }", "Syntax Error: Unterminated string.", {2, 12}},
      {"{ a \x01 }", "Syntax Error: Unexpected character: U+0001.", {1, 5}},
      {"fragment on on T { a }", "Syntax Error: Unexpected Name \"on\".", {1, 10}},
      {"\"desc\" query { a }",
       "Syntax Error: Unexpected description, descriptions are supported only on type "
       "definitions.",
       {1, 1}},
      {"query ($a: Int = $b) { a }",
       "Syntax Error: Unexpected variable \"$b\" in constant value.",
       {1, 18}},
      {"", "Syntax Error: Unexpected <EOF>.", {1, 1}},
  };
  for (const Case& c : cases) {
    GraphQLError e = ParseError(c.source);
    EXPECT_EQ(e.message, c.message) << c.source;
    ASSERT_EQ(e.locations.size(), 1u) << c.source;
    EXPECT_EQ(e.locations[0], c.loc) << c.source;
  }
}

TEST(ParserTest, LimitsBoundWhatInputCosts) {
  // The three small limits apply together, so a document must stay within two of them to show the
  // third: the flat list of letters has 54 tokens, but is one level deep and shorter than 200
  // bytes.
  ParseLimits limits;
  limits.max_depth = 10;
  limits.max_tokens = 50;
  limits.max_size = 200;
  EXPECT_EQ(ParseError("{ a(x: " + std::string(100000, '['), ParseLimits{}).message,
            "Syntax Error: Document exceeds the maximum nesting depth of 100.");
  EXPECT_EQ(ParseError("{ a { a { a { a { a { a { a { a { a { a { a } } } } } } } } } } }", limits)
                .message,
            "Syntax Error: Document exceeds the maximum nesting depth of 10.");
  EXPECT_EQ(
      ParseError("{ a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k "
                 "l m n o p q r s t u v w x y z }",
                 limits)
          .message,
      "Syntax Error: Document contains more than 50 tokens. Parsing aborted.");
  EXPECT_EQ(ParseError(std::string(201, ' '), limits).message,
            "Syntax Error: Document exceeds the maximum size of 200 bytes.");
}

TEST(ParserTest, CharactersAndColumnsAsClientsSeeThem) {
  // Columns count UTF-16 code units: "é" one, "😀" two; a byte that is no UTF-8 reads as U+FFFD.
  struct Case {
    std::string source;
    std::string message;
    Location location;
  };
  const Case cases[] = {
      {"{ f(s: \"é😀\") ) }", "Syntax Error: Expected Name, found \")\".", {1, 15}},
      {"# ü\n { \xFF }", "Syntax Error: Unexpected character: U+FFFD.", {2, 4}},
      {"{ f(s: \"a\xFFz\") }", "Syntax Error: Invalid character within String: U+FFFD.", {1, 10}},
      {"{ f(s: \"\"\"a\n\xC3\") }",
       "Syntax Error: Invalid character within String: U+FFFD.",
       {2, 1}},
      {"{ 😀 }", "Syntax Error: Unexpected character: U+1F600.", {1, 3}},
      {"{ f(s: \"\\u12\") }",
       "Syntax Error: Invalid Unicode escape sequence: \"\\u12\")\".",
       {1, 9}},
      {"{ f(s: \"\\u{D800}\") }",
       "Syntax Error: Invalid Unicode escape sequence: \"\\u{D800}\".",
       {1, 9}},
      {"{ f(s: \"\\é\") }", "Syntax Error: Invalid character escape sequence: \"\\é\".", {1, 9}},
      {"{ f(s: \"\\", "Syntax Error: Invalid character escape sequence: \"\\\".", {1, 9}},
  };
  for (const Case& c : cases) {
    GraphQLError e = ParseError(c.source);
    EXPECT_EQ(e.message, c.message) << c.source;
    EXPECT_EQ(e.locations, std::vector<Location>{c.location}) << c.source;
  }
  // Control characters are source characters inside strings; escapes decode to UTF-8.
  Value v = ParseValue("\"a\x01\\u00e9\\uD83D\\uDE00\\u{1F600}\"");
  EXPECT_EQ(v.text, "a\x01\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace platform::graphql::language
