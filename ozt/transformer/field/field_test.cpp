#include "ozt/transformer/field/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "ozt/transformer/field/jq.h"
#include "ozt/transformer/field/jq_regex.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::field {
namespace {

const pin::Context kCtx = pin::Context::Background();

using platform::errors::ErrorOf;

Json J(const char* text) { return platform::json::Parse(text); }

// Builds a field transformer wired to the input's own data and gives its first output pin. The
// data comes through a pin that copies it, or through the identity pin, which the transformer
// reads in place.
pin::Pin Build(const char* attributes, bool identity = false) {
  auto t = NewTransformer(config::Attributes(J(attributes)), debug::TransformerNone());
  pin::Pins outputs = t->OutputPins();
  pin::Pin input = [](const pin::Context&, const Json& data) { return data; };
  EXPECT_FALSE(pin::IsIdentity(input));
  if (identity) input = pin::Identity();
  t->Configure(pin::NewPinsWithDefault(input));
  return outputs.begin()->second;
}

TEST(FieldTransformerTest, PathsAndCase) {
  const Json data = J(R"({"person": {"name": "ANNA", "tags": ["x", "Y"], "n": 3, "ok": true,
                                     "sub": {"a": "", "b": "B"}}})");
  struct Case {
    const char* attributes;
    Json want;
  };
  const Case cases[] = {
      {R"({"path": "person.name", "caseSensitive": false, "outputPins": ["p"]})", "anna"},
      {R"({"path": "person.name", "caseSensitive": true, "outputPins": ["p"]})", "ANNA"},
      {R"({"path": "person.tags.1", "caseSensitive": false, "outputPins": ["p"]})", "y"},
      {R"({"path": "person.tags.+0", "caseSensitive": true, "outputPins": ["p"]})", "x"},
      {R"({"path": "person.tags.2", "caseSensitive": false, "outputPins": ["p"]})", nullptr},
      {R"({"path": "person.tags.-1", "caseSensitive": false, "outputPins": ["p"]})", nullptr},
      {R"({"path": "person.tags.x", "caseSensitive": false, "outputPins": ["p"]})", nullptr},
      {R"({"path": "person.n", "caseSensitive": false, "outputPins": ["p"]})", 3},
      {R"({"path": "person.ok", "caseSensitive": false, "outputPins": ["p"]})", true},
      {R"({"path": "person.name.x", "caseSensitive": false, "outputPins": ["p"]})", nullptr},
      {R"({"path": "person..name", "caseSensitive": false, "outputPins": ["p"]})", nullptr},
      {R"({"path": "person.sub", "caseSensitive": false, "outputPins": ["p"]})",
       J(R"({"a": null, "b": "b"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(Build(c.attributes)(kCtx, data), c.want);
    EXPECT_EQ(Build(c.attributes, true)(kCtx, data), c.want);
  }
  // An empty path yields the whole input, cleaned.
  EXPECT_EQ(Build(R"({"path": "", "caseSensitive": true, "outputPins": ["p"]})")(
                kCtx, J(R"({"a": "", "b": "B"})")),
            J(R"({"a": null, "b": "B"})"));
}

TEST(FieldTransformerTest, Clean) {
  EXPECT_EQ(Clean(J(R"(["", "B", null])"), false), J(R"(["b"])"));
  EXPECT_EQ(Clean(J(R"(["", null])"), false), Json());
  EXPECT_EQ(Clean(J("[]"), false), Json());
  EXPECT_EQ(Clean(J("{}"), false), J("{}"));
  EXPECT_EQ(Clean(J(R"({"a": [""]})"), false), J(R"({"a": null})"));
  // Unicode lower-casing, character by character.
  EXPECT_EQ(Clean("\xC3\x84RGER \xD0\x98", false), "\xC3\xA4rger \xD0\xB8");
  const Json original = J(R"({"a": "X"})");
  Clean(original, false);
  EXPECT_EQ(original, J(R"({"a": "X"})")) << "the argument is never changed";
}

TEST(FieldTransformerTest, Jq) {
  const Json data = J(R"({"list": ["A", "B"]})");
  EXPECT_EQ(Build(R"({"path": ".list[]", "caseSensitive": false, "jqSyntax": true,
                      "outputPins": ["p"]})")(kCtx, data),
            "a");
  EXPECT_EQ(Build(R"({"path": ".list[]", "caseSensitive": false, "jqSyntax": true,
                      "jqNoArray": false, "outputPins": ["p"]})")(kCtx, data),
            J(R"(["a", "b"])"));
  EXPECT_EQ(Build(R"({"path": ".list[]", "caseSensitive": false, "jqSyntax": true,
                      "jqNoArray": false, "outputPins": ["p"]})",
                  true)(kCtx, data),
            J(R"(["a", "b"])"));
  for (const char* no_array : {"true", "false"}) {
    SCOPED_TRACE(no_array);
    std::string empty = std::string(R"({"path": "empty", "caseSensitive": false,
        "jqSyntax": true, "outputPins": ["p"], "jqNoArray": )") +
                        no_array + "}";
    EXPECT_EQ(Build(empty.c_str())(kCtx, data), Json());
    // Fails at run time after a first result.
    std::string failing = std::string(R"j({"path": ".list[], error(\"x\")", "caseSensitive": false,
        "jqSyntax": true, "outputPins": ["p"], "jqNoArray": )j") +
                          no_array + "}";
    EXPECT_EQ(Build(failing.c_str())(kCtx, data), Json());
  }
  // Results are cleaned as values read by path are: lower-cased (Unicode as well) unless
  // case-sensitive, empty texts null.
  struct CleanCase {
    const char* query;
    bool case_sensitive;
    Json want;
  };
  for (const CleanCase& c : std::vector<CleanCase>{
           {R"("plain text 1")", false, "plain text 1"},
           {R"("Mixed")", false, "mixed"},
           {R"("Mixed")", true, "Mixed"},
           {R"("\u00c4RGER")", false, "\xC3\xA4rger"},
           {R"("")", false, nullptr},
           {R"({"a": "B", "b": "", "c": ["", "D"]})", false,
            J(R"({"a": "b", "b": null, "c": ["d"]})")},
       }) {
    SCOPED_TRACE(c.query);
    const std::string attributes = std::string(R"({"path": )") + Json(c.query).dump() +
                                   R"(, "jqSyntax": true, "outputPins": ["p"], "caseSensitive": )" +
                                   (c.case_sensitive ? "true" : "false") + "}";
    EXPECT_EQ(Build(attributes.c_str())(kCtx, data), c.want);
  }
  // Parses but calls something unknown only at run time: null, not an error.
  EXPECT_EQ(Build(R"({"path": ".list | tonumber", "caseSensitive": true, "jqSyntax": true,
                      "outputPins": ["p"]})")(kCtx, data),
            Json());
  // Integers become floats in the copy; null results are dropped by cleaning.
  EXPECT_EQ(Build(R"({"path": "[.n, null]", "caseSensitive": true, "jqSyntax": true,
                      "outputPins": ["p"]})")(kCtx, Json{{"n", 2}}),
            Json::array({2.0}));
  EXPECT_TRUE(Build(R"({"path": ".n", "caseSensitive": true, "jqSyntax": true,
                        "outputPins": ["p"]})")(kCtx, Json{{"n", 2}})
                  .is_number_float());
  // A value that JSON cannot hold is replaced by null before the query runs.
  EXPECT_EQ(Build(R"({"path": ". == null", "caseSensitive": true, "jqSyntax": true,
                      "outputPins": ["p"]})")(kCtx, Json{{"n", std::nan("")}}),
            true);
}

TEST(FieldTransformerTest, JqRunsSafelyFromManyThreads) {
  pin::Pin p = Build(R"j({"path": "[.list[] | ascii_downcase] | join(\"-\")",
                         "caseSensitive": true, "jqSyntax": true, "outputPins": ["p"]})j");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string s = std::to_string(t * 100 + i);
        if (p(kCtx, Json{{"list", {"A" + s, "B"}}}) != "a" + s + "-b") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Global edits cost jq the square of a text's length under the process-wide lock, so an input
// past the bound is refused before the lock is taken.
TEST(FieldTransformerTest, JqRefusesAnInputPastItsBound) {
  JqQuery query(".a | length");
  // The member name counts: "a" and the text make exactly the bound.
  std::optional<std::vector<Json>> at_bound =
      query.Run(Json{{"a", std::string(kMaxJqInputTextBytes - 1, ' ')}});
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(*at_bound, std::vector<Json>{Json(double(kMaxJqInputTextBytes - 1))});
  EXPECT_EQ(ErrorOf([&] {
              query.Run(Json{{"a", std::string(kMaxJqInputTextBytes, ' ')}});
            }),
            "jq input holds 8193 bytes of text, more than the bound of 8192 bytes");
  EXPECT_EQ(ErrorOf([&] {
              query.Run(Json{{"list", Json::array({std::string(kMaxJqInputTextBytes, 'x')})}});
            }),
            "jq input holds 8196 bytes of text, more than the bound of 8192 bytes");
}

TEST(FieldTransformerTest, JqDependencyOfAQuery) {
  using Kind = JqDependency::Kind;
  struct Case {
    const char* query;
    Kind kind;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      // Members read where the query sees its input; a pipe hands on another value.
      {".firstName | ascii_downcase", Kind::kMembers, {"firstName"}},
      {" .a|.b", Kind::kMembers, {"a"}},
      {".a", Kind::kMembers, {"a"}},
      {".a.b[.c] | .d", Kind::kMembers, {"a", "b", "c"}},
      {"[.firstName, .lastName] | join(\" \")", Kind::kMembers, {"firstName", "lastName"}},
      {"[ .a ,.b2 ]|length", Kind::kMembers, {"a", "b2"}},
      {".a // .b | x", Kind::kMembers, {"a", "b"}},
      {"[.a, .b[0]] | length", Kind::kMembers, {"a", "b"}},
      {"(.a | f) , .b", Kind::kMembers, {"a", "b"}},
      {"if .a then 1 elif .b | g then 2 else .c end", Kind::kMembers, {"a", "b", "c"}},
      {"if (.email | type) == \"string\" then .email | ascii_downcase else null end",
       Kind::kMembers,
       {"email"}},
      {".a as $x | .b as [$y, {$z}] | $x + $y + .c", Kind::kMembers, {"a", "b", "c"}},
      {"{a, \"b\", c: .d | .e, \"k\": 1, (.f): 2, $x} | keys",
       Kind::kMembers,
       {"a", "b", "d", "f"}},
      {"\"\\(.a) and \\(.b | tostring)\" | ascii_downcase", Kind::kMembers, {"a", "b"}},
      {".\"a b\" | . # .c is a comment\n", Kind::kMembers, {"a b"}},
      {"1 + 2 | tostring", Kind::kMembers, {}},
      {".end | .if", Kind::kMembers, {"end"}},
      {".a | reduce .[] as $x (0; . + $x) | @base64", Kind::kMembers, {"a"}},
      {".a | def f: .; f", Kind::kInput, {}},  // read as if `f` saw the input
      // Whole input: the input itself, a function of it, updates, definitions and the like.
      {".", Kind::kInput, {}},
      {".a |= 1", Kind::kInput, {}},
      {".a += 1", Kind::kInput, {}},
      {".a = 1", Kind::kInput, {}},
      {"if .a then . else 1 end", Kind::kInput, {}},
      {"[.[] | .a]", Kind::kInput, {}},
      {"..", Kind::kInput, {}},
      {".[\"a\"]", Kind::kInput, {}},
      {"length", Kind::kInput, {}},
      {"has(\"a\")", Kind::kInput, {}},
      {".a, keys", Kind::kInput, {}},
      {"\"\\(.)\"", Kind::kInput, {}},
      {"{a: .b, c}, tojson", Kind::kInput, {}},
      {"def f: .a; f", Kind::kInput, {}},
      {"reduce .a[] as $x (.; . + $x)", Kind::kInput, {}},
      {"try .a catch .", Kind::kInput, {}},
      {"@base64", Kind::kInput, {}},
      {".\"a\\u0062\"", Kind::kInput, {}},
      {".x as {(.k): $v} | $v", Kind::kInput, {}},
      // The environment, the clock, further inputs, messages.
      {".a | now", Kind::kUnknown, {}},
      {".a | $ENV.HOME", Kind::kUnknown, {}},
      {".a | env.HOME", Kind::kUnknown, {}},
      {".a | input", Kind::kUnknown, {}},
      {".a | inputs", Kind::kUnknown, {}},
      {".a | input_filename", Kind::kUnknown, {}},
      {".a | localtime", Kind::kUnknown, {}},
      {".a | strftime(\"%Z\")", Kind::kUnknown, {}},
      {".a | debug", Kind::kUnknown, {}},
      {".a | stderr", Kind::kUnknown, {}},
      {"$__loc__", Kind::kUnknown, {}},
      {".a | inputz_", Kind::kUnknown, {}},
      {".a | my_input", Kind::kMembers, {"a"}},
  };
  for (const Case& c : cases) {
    JqDependency dependency = ReadJqDependency(c.query);
    EXPECT_EQ(dependency.kind, c.kind) << c.query;
    EXPECT_EQ(dependency.members, c.members) << c.query;
  }
}

// A query that reads a few members gives on an object the results it gives when made to see all
// of it (`. as $all | $all | query`): the example rules' queries and some of the forms above, on
// records with members they do not read, missing members and other kinds of values.
TEST(FieldTransformerTest, JqOnTheMembersReadGivesTheSameResults) {
  std::vector<std::string> queries = {
      ".a // .b | tostring",
      "{a, \"b\", c: .d | .e?, (.f // \"k\" | tostring): 2} | tojson",
      "if .a then .b elif .c | not then [.d] else {e} end",
      ".a as $x | [.b, $x] as [$y, $z] | [$y, $z, .c]",
      "\"\\(.a)-\\(.b | length)\"",
  };
  std::ifstream rules(ZB_SOURCE_DIR "/examples/person-rules.json");
  const std::string config((std::istreambuf_iterator<char>(rules)),
                           std::istreambuf_iterator<char>());
  const Json parsed = J(config.c_str());
  for (const Json& transformer : parsed["transformers"]) {
    const Json attributes = transformer.value("attributes", Json::object());
    if (attributes.value("jqSyntax", false)) queries.push_back(attributes["path"]);
  }
  const Json inputs[] = {
      J(R"({"firstName": "Dr. Anna-Maria", "lastName": "Smith Jr.", "email": "anna.smith@x.org",
            "dateOfBirth": "1980-02-03", "phone": "+1 212 555 0100", "a": 1, "b": [1, 2],
            "d": {"e": "x"}, "f": "k1", "extra": {"z": [null]}})"),
      J(R"({"firstName": "Олег", "lastName": "Иванов", "dateOfBirth": "03.02.1980", "c": false,
            "e": "E", "extra": "x"})"),
      J(R"({"firstName": "عبدالله", "lastName": "عمر", "email": 7, "dateOfBirth": 19800203})"),
      J(R"({"extra": 1})"),
      J(R"({"a": null, "b": "s", "c": null, "d": "x"})"),
  };
  size_t members = 0;
  for (const std::string& text : queries) {
    JqQuery query(text);
    JqQuery whole(". as $all | $all | (" + text + ")");
    ASSERT_EQ(whole.dependency().kind, JqDependency::Kind::kInput);
    if (query.dependency().kind == JqDependency::Kind::kMembers) ++members;
    for (const Json& input : inputs) {
      EXPECT_EQ(query.Run(input), whole.Run(input)) << text << " on " << input.dump();
      const std::optional<std::string> key = JqQuery::MemoKey(query.dependency(), input);
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(query.Run(input, &*key), whole.Run(input)) << text << " on " << input.dump();
    }
  }
  EXPECT_GE(members, 5u);
}

// A remembered result outlives one turn of the newer generation and is gone after two.
TEST(FieldTransformerTest, JqMemoKeepsTwoGenerations) {
  JqQuery query(".a");
  const std::string k = "k";
  EXPECT_EQ(*query.Run(J(R"({"a": 1})"), &k), std::vector<Json>{1.0});
  size_t others = 0;
  auto fill = [&] {  // kMaxJqMemoEntries new keys
    for (size_t i = 0; i < kMaxJqMemoEntries; ++i) {
      const std::string other = "other" + std::to_string(others++);
      query.Run(Json(nullptr), &other);
    }
  };
  fill();
  EXPECT_EQ(*query.Run(J(R"({"a": 2})"), &k), std::vector<Json>{1.0});  // remembered
  fill();
  fill();
  EXPECT_EQ(*query.Run(J(R"({"a": 2})"), &k), std::vector<Json>{2.0});  // dropped: run again
}

// Regular expressions are compiled once per pattern and give the same results every time after;
// a pattern that does not compile fails every time.
TEST(FieldTransformerTest, JqKeepsCompiledRegexes) {
  ASSERT_TRUE(JqRegexesKept());
  const size_t kept = KeptJqRegexes();
  JqQuery query(R"j([test("^zq+$"), sub("(?<x>zb)"; "<\(.x)>"), ([match("zq"; "g")] | length)])j");
  struct Case {
    const char* input;
    Json want;
  };
  const Case cases[] = {
      {"zqq", J(R"([true, "zqq", 1])")},
      {"zbzq", J(R"([false, "<zb>zq", 1])")},
      {"zqzq", J(R"([false, "zqzq", 2])")},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(query.Run(Json(c.input)), std::vector<Json>{c.want}) << c.input;
    }
  }
  EXPECT_EQ(KeptJqRegexes(), kept + 3);
  JqQuery bad(R"(test("zq("))");
  EXPECT_FALSE(bad.Run(Json("zq")).has_value());
  EXPECT_FALSE(bad.Run(Json("zq")).has_value());
  EXPECT_EQ(KeptJqRegexes(), kept + 3);
}

// Remembered results stand for the key: members the query does not read, a missing member and a
// null one give one key; the bound still refuses a large input with a remembered key.
TEST(FieldTransformerTest, JqRemembersResultsByKey) {
  const JqDependency members = ReadJqDependency(".a | ascii_downcase");
  auto key = [&](const char* data) { return JqQuery::MemoKey(members, J(data)); };
  EXPECT_EQ(key(R"({"a": "X", "b": 1})"), key(R"({"a": "X", "b": 2})"));
  EXPECT_EQ(key(R"({"b": 1})"), key(R"({"a": null})"));
  EXPECT_NE(key(R"({"a": "X"})"), key(R"({"a": "x"})"));
  EXPECT_NE(key(R"(["a"])"), key(R"({"a": "a"})"));
  // Texts that read like the key's own marks, and strings against the values they spell.
  const JqDependency two = ReadJqDependency("[.a, .b]");
  const JqDependency whole = ReadJqDependency(".");
  const std::pair<const char*, const char*> differ[] = {
      {R"({"a": "1"})", R"({"a": 1})"},
      {R"({"a": "null"})", R"({"a": null})"},
      {R"({"a": "s1:x"})", R"({"a": "x"})"},
      {R"({"a": "x\n", "b": "y"})", R"({"a": "x", "b": "\ny"})"},
      {R"({"a": "x", "b": "s1:y"})", R"({"a": "x\ns1:y", "b": null})"},
  };
  for (const auto& [x, y] : differ) {
    EXPECT_NE(JqQuery::MemoKey(two, J(x)), JqQuery::MemoKey(two, J(y))) << x << " / " << y;
  }
  for (const auto& [x, y] : {std::pair<Json, Json>{"1", 1}, {"null", nullptr}, {"s1:x", "x"}}) {
    EXPECT_NE(JqQuery::MemoKey(whole, x), JqQuery::MemoKey(whole, y)) << x << " / " << y;
  }
  EXPECT_FALSE(JqQuery::MemoKey(members, Json{{"a", "X"}, {"b", std::nan("")}}).has_value());
  EXPECT_FALSE(JqQuery::MemoKey(ReadJqDependency(".a | now"), J(R"({"a": 1})")).has_value());
  EXPECT_EQ(JqQuery::MemoKey(ReadJqDependency("if has(\"a\") then 1 else 2 end"), J(R"({"a": 1})")),
            JqQuery::MemoKey(ReadJqDependency("."), J(R"({"a": 1})")));

  JqQuery query(".a | ascii_downcase");
  const std::string k = *key(R"({"a": "X"})");
  EXPECT_EQ(*query.Run(J(R"({"a": "X", "b": 1})"), &k), std::vector<Json>{"x"});
  EXPECT_EQ(*query.Run(J(R"({"a": "X", "b": 2})"), &k), std::vector<Json>{"x"});
  EXPECT_EQ(ErrorOf([&] {
              query.Run(Json{{"a", "X"}, {"b", std::string(kMaxJqInputTextBytes, ' ')}}, &k);
            }),
            "jq input holds 8195 bytes of text, more than the bound of 8192 bytes");
  // A failed run is remembered as failed.
  JqQuery failing(".a | error");
  EXPECT_FALSE(failing.Run(J(R"({"a": "X"})"), &k).has_value());
  EXPECT_FALSE(failing.Run(J(R"({"a": "X"})"), &k).has_value());

  // Through the transformer, on the data in place: records that share the member read agree.
  pin::Pin p = Build(R"j({"path": ".first | ascii_upcase", "caseSensitive": true,
                         "jqSyntax": true, "outputPins": ["p"]})j",
                     /*identity=*/true);
  EXPECT_EQ(p(kCtx, J(R"({"first": "ann", "id": 1})")), "ANN");
  EXPECT_EQ(p(kCtx, J(R"({"first": "ann", "id": 2})")), "ANN");
  EXPECT_EQ(p(kCtx, J(R"({"first": "bo", "id": 2})")), "BO");
  EXPECT_EQ(p(kCtx, J(R"({"id": 3})")), Json());
}

TEST(FieldTransformerTest, JqOnANullHandedOnGivesTheSameValueEveryTime) {
  // A null handed on by another transformer: the query's value of null, cleaned, whatever came
  // before or after it; a failing query gives null; values around it are their own.
  struct Case {
    const char* query;
    Json want_null;
  };
  const Case cases[] = {
      {R"(if . == null then "NONE" else ascii_downcase end)", "none"},
      {R"(if . == null then ["", "A"] else [.] end)", J(R"(["a"])")},
      {R"(if . == null then error else . end)", nullptr},
      {R"(.a // "MISSING")", "missing"},
  };
  for (const Case& c : cases) {
    const std::string attributes = std::string(R"({"path": )") + Json(c.query).dump() +
                                   R"(, "caseSensitive": false, "jqSyntax": true,
                                      "jqNoArray": true, "outputPins": ["p"]})";
    pin::Pin p = Build(attributes.c_str());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p(kCtx, Json()), c.want_null) << c.query;
      EXPECT_NE(p(kCtx, Json{{"a", "X"}}), c.want_null) << c.query;
    }
  }
}

TEST(FieldTransformerTest, ConstructionAndConfiguration) {
  auto make = [](const char* attributes) {
    return ErrorOf([&] { NewTransformer(config::Attributes(J(attributes)), nullptr); });
  };
  EXPECT_EQ(make(R"({"path": "a", "outputPins": ["p"]})"),
            "value for attribute key caseSensitive does not exist");
  EXPECT_EQ(make(R"({"caseSensitive": true})"), "value for attribute key path does not exist");
  EXPECT_EQ(make(R"({"path": "a", "caseSensitive": true, "outputPins": []})"),
            "must have at least one output pin");
  EXPECT_NE(make(R"({"path": ".[", "caseSensitive": true, "jqSyntax": true,
                     "outputPins": ["p"]})"),
            "<no error>");

  auto t = NewTransformer(
      config::Attributes(J(R"({"path": "a", "caseSensitive": true, "outputPins": ["x", "y"]})")),
      nullptr);
  pin::Pins outputs = t->OutputPins();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(ErrorOf([&] { t->Configure(pin::Pins()); }), "pin with name default does not exist");
  t->Configure(pin::NewPinsWithDefault([](const pin::Context&, const Json& d) { return d; }));
  t.reset();  // the output pins keep what they need
  EXPECT_EQ(outputs.Get("x")(kCtx, Json{{"a", "v"}}), "v");
  EXPECT_EQ(outputs.Get("y")(kCtx, Json{{"a", "v"}}), "v");
}

}  // namespace
}  // namespace ozt::transformer::field
