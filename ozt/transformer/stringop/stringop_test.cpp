/*
 * Runs string operations through the whole transformer and compares outputs and error texts.
 * Evaluate builds a fresh transformer around one pin "in" for each table row, and ErrorText turns
 * a thrown error into a string so that failures compare as plain text. A separate test wires two
 * pins to show that each output reads its own input.
 */
#include "ozt/transformer/stringop/stringop.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::transformer::stringop {
namespace {

using Json = platform::json::Json;

// A provider over one inline list "cities": token -> mapping, with a repeated token.
config::RefListProvider Lists() {
  // Each row is token, then mapping, as the header declares. The two "rome" rows differ in their
  // mapping so that a lookup shows which one counts.
  const Json list = {
      {"id", "cities"},
      {"meta", {{"header", {{{"type", "token"}}, {{"type", "mapping"}}}}}},
      {"rows", Json::array({Json::array({"berlin", "de"}), Json::array({"Paris", "fr"}),
                            Json::array({"rome", "xx"}), Json::array({"rome", "it"})})}};
  return config::CreateRefListProvider(platform::context::Context::Background(),
                                       {config::DecodeReferenceListConfig(list)}, nullptr);
}

// Builds the transformer with the input pin "in" that yields input, and evaluates its output.
Json Evaluate(Json attributes, const Json& input) {
  // Goes into the by-value copy, so the table rows need not name a pin and stay unchanged.
  attributes["inputPins"] = {"in"};
  auto t = NewTransformer(Lists(), config::Attributes(attributes), nullptr);
  // Taken before Configure, as the transformer contract demands, so this also covers a pin that
  // finds its input bound later.
  pin::Pins pins = t->OutputPins();
  pin::Pins inputs;
  // Holds a copy of input and ignores the data argument, so the null passed to the output pin
  // below plays no part.
  inputs.Set("in", [input](const pin::Context&, const Json&) { return input; });
  t->Configure(inputs);
  return pins.Get("in")(platform::context::Context::Background(), Json());
}

// Returns "no error" when fn does not throw, so a missing failure shows up as a mismatch. Other
// exception types are not caught here and reach the test framework.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(StringOpTest, Operations) {
  // Without "resultSeparator" the words of a number are joined by hyphens: "101st" gives
  // "one-hundred-first", and with a blank "one hundred first".
  const Json ordinal = {{"operation", "ordinalnumberstostring"}};
  const Json ordinal_space = {{"operation", "ordinalnumberstostring"}, {"resultSeparator", " "}};
  const Json mapping = {{"operation", "mapping"}, {"referenceListID", "cities"}};
  const Json passthrough = {
      {"operation", "mapping"}, {"referenceListID", "cities"}, {"passthroughUnmapped", true}};
  // Differs from regex_dot only in "useRegex". On "a.b.c" the literal search drops the two dots
  // and leaves "abc", while the regex matches all five characters and leaves nothing.
  const Json literal_dot = {
      {"operation", "replace"}, {"search", "."}, {"replaceWith", ""}, {"useRegex", false}};
  const Json regex_dot = {
      {"operation", "replace"}, {"search", "."}, {"replaceWith", ""}, {"useRegex", true}};
  // An empty literal search matches before each character and at the end, so "ab" becomes "-a-b-".
  // For "a*" on "baaac" the empty match right behind "aaa" is not replaced, hence "-b-c-". In a
  // regex replacement $2 and ${first} insert groups, $$ gives one dollar sign, the unknown groups
  // $x and $3 give nothing, and a lone $ stays.
  auto replace = [](const char* search, const char* with, bool regex) {
    return Json{
        {"operation", "replace"}, {"search", search}, {"replaceWith", with}, {"useRegex", regex}};
  };
  // A null output stands for no value, expected for emptied text as well as for a number, an
  // object or null as input.
  struct Case {
    Json attributes;
    Json input;
    Json output;
  };
  // In the ordinal rows 0th and 1000th lie outside the converted numbers and stay as they are, as
  // do "1ST" and "1sts". A blank before the suffix and leading zeros are accepted, and the suffix
  // need not fit the number: "12nd" gives "twelfth". The substring rows count characters, not
  // bytes: "Zoë" is three characters in four bytes.
  for (const Case& c : std::vector<Case>{
           {{{"operation", "substring"}, {"length", 3.0}}, "Zoë Smith", "Zoë"},
           {{{"operation", "substring"}, {"length", 30.0}}, "Zoë", "Zoë"},
           {literal_dot, "a.b.c", "abc"},
           {regex_dot, "a.b.c", nullptr},  // every character goes: no value
           {replace("", "-", false), "ab", "-a-b-"},
           {replace("(?P<first>\\w+) (\\w+)", "$2, ${first}$$ $x $3 $", true), "Jane Doe",
            "Doe, Jane$   $"},
           {replace("a*", "-", true), "baaac", "-b-c-"},
           {{{"operation", "normalizespaces"}}, " two\t \u00a0words\nstay ", "two words\nstay"},
           {{{"operation", "onlynumbers"}}, "+1 (2) 3-4", "1234"},
           {{{"operation", "removenumbers"}}, "abc123def", "abcdef"},
           {{{"operation", "removenumbers"}}, "123", nullptr},
           {{{"operation", "removespaces"}}, " a b\u2003c\n", "abc"},
           {{{"operation", "normalizediacritics"}}, "Müller", "Muller"},
           {{{"operation", "hash"}, {"fn", "md5"}}, "abc", "900150983cd24fb0d6963f7d28e17f72"},
           {{{"operation", "hash"}, {"fn", "sha1"}},
            "abc",
            "a9993e364706816aba3e25717850c26c9cd0d89d"},
           {{{"operation", "hash"}, {"fn", "sha256"}},
            "abc",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {{{"operation", "nocommonnames"}, {"preset", "US_LAST_NAME"}, {"topN", 1.0}},
            "SMITH",
            nullptr},
           {{{"operation", "nocommonnames"}, {"preset", "US_LAST_NAME"}, {"topN", 1.0}},
            "Smyth",
            "Smyth"},
           {mapping, "berlin", "de"},
           {mapping, "rome", "it"},      // the later row wins
           {mapping, "paris", nullptr},  // case-sensitive
           {passthrough, "paris", "paris"},
           {ordinal, "21st street", "twenty-first street"},
           {ordinal, "1st 42nd 100th 101st 110th 123rd 999th",
            "first forty-second one-hundredth one-hundred-first one-hundred-tenth "
            "one-hundred-twenty-third nine-hundred-ninety-ninth"},
           {ordinal, "0th 1000th 1ST 1sts 2 nd 003rd 11th 12nd",
            "0th 1000th 1ST 1sts second third "
            "eleventh twelfth"},
           {ordinal_space, "101st", "one hundred first"},
           // Lists keep their processed strings in order; other elements are passed over.
           {{{"operation", "removenumbers"}},
            Json::array({"a1", 5.0, "b2", "3"}),
            Json::array({"a", "b"})},
           {{{"operation", "removenumbers"}}, Json::array({"1", "2"}), nullptr},
           {{{"operation", "removenumbers"}}, 42.0, nullptr},
           {{{"operation", "removenumbers"}}, Json{{"a", "b"}}, nullptr},
           {{{"operation", "removenumbers"}}, nullptr, nullptr},
       }) {
    EXPECT_EQ(Evaluate(c.attributes, c.input), c.output) << c.attributes << " on " << c.input;
  }
}

TEST(StringOpTest, PinsWorkOnTheirOwnInput) {
  // The operation "onlynumbers" uses no reference list, so a null provider is enough.
  auto t = NewTransformer(
      nullptr, config::Attributes(Json{{"operation", "onlynumbers"}, {"inputPins", {"a", "b"}}}),
      nullptr);
  pin::Pins out = t->OutputPins();
  EXPECT_EQ(out.size(), 2u);
  pin::Pins inputs;
  inputs.Set("a", [](const pin::Context&, const Json&) { return Json("a1"); });
  inputs.Set("b", [](const pin::Context&, const Json&) { return Json("b2"); });
  t->Configure(inputs);
  auto ctx = platform::context::Context::Background();
  EXPECT_EQ(out.Get("a")(ctx, Json()), "1");
  EXPECT_EQ(out.Get("b")(ctx, Json()), "2");
  // The transformer was built for "a" and "b", so a third pin must be refused with both counts in
  // the message.
  inputs.Set("c", [](const pin::Context&, const Json&) { return Json(); });
  EXPECT_EQ(ErrorText([&] { t->Configure(inputs); }), "too many pins, expected 2 but has 3");
}

// Errors from an operation's own constructor arrive wrapped with the operation's name; an unknown
// operation and a missing "inputPins" are reported without that wrapper.
TEST(StringOpTest, ConstructionErrors) {
  // Returns a closure with its own copy of the attributes, to be run later inside ErrorText. It
  // fills in "inputPins", so the error can come only from the operation.
  auto make = [](Json attributes) {
    return [attributes] {
      Json a = attributes;
      a["inputPins"] = {"in"};
      NewTransformer(Lists(), config::Attributes(a), nullptr);
    };
  };
  struct Case {
    Json attributes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"operation", "upper"}}, "string operation upper not found"},
           {{{"operation", "hash"}, {"fn", "md4"}},
            "could not create string operation hash: invalid hash function: md4"},
           {{{"operation", "substring"}, {"length", 0.0}},
            "could not create string operation substring: length must be at least 1"},
           {{{"operation", "replace"}, {"search", "."}, {"replaceWith", ""}},
            "could not create string operation replace: value for attribute key useRegex does "
            "not exist"},
           {{{"operation", "replace"}, {"search", "("}, {"replaceWith", ""}, {"useRegex", true}},
            "could not create string operation replace: missing ): ("},
           {{{"operation", "mapping"}, {"referenceListID", "streets"}},
            "could not create string operation mapping: invalid reference list streets"},
           {{{"operation", "nocommonnames"}, {"preset", "US_STATE"}, {"topN", 1.0}},
            "could not create string operation nocommonnames: open presets/common/US_STATE.csv: "
            "file does not exist"},
       }) {
    EXPECT_EQ(ErrorText(make(c.attributes)), c.error) << c.attributes;
  }
  EXPECT_EQ(
      ErrorText([] {
        // The operation itself is valid, so the missing pin list is what fails.
        NewTransformer(nullptr, config::Attributes(Json{{"operation", "onlynumbers"}}), nullptr);
      }),
      "value for attribute key inputPins does not exist");
}

}  // namespace
}  // namespace ozt::transformer::stringop
