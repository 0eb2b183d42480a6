/*
 * Tests the company-name split in two ways. Most tests go through Outputs, which builds a new
 * transformer for a call, feeds it constant pins and reads its three output pins. The random test
 * calls ProcessValue itself and compares it with LiteralSplit, a recursive reference that takes
 * keywords off with whole-text expressions and leaves only the remaining text to ProcessValue. The
 * legal form step is thus common to both sides of that comparison, and its results are fixed by
 * the table of examples instead.
 */
#include "ozt/transformer/normalizecompany/normalizecompany.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "platform/errors/errors.h"

namespace ozt::transformer::normalizecompany {
namespace {

using Json = platform::json::Json;

// The pin ignores its context and data and holds its own copy of value, so it gives the same
// result however often the three outputs read it.
pin::Pin Fixed(Json value) {
  return [value](const pin::Context&, const Json&) { return value; };
}

// The three outputs for a name, with the "country" pin wired to country unless it is absent.
std::vector<Json> Outputs(const Json& name, std::optional<Json> country, bool anywhere = false) {
  auto transformer =
      NewTransformer(nullptr, config::Attributes(Json{{"legalFormAnywhere", anywhere}}));
  // Taking the output pins before Configure works because they share the transformer's State and
  // look up the input pins when called, not when made.
  pin::Pins outputs = transformer->OutputPins();
  pin::Pins inputs;
  inputs.Set("default", Fixed(name));
  // An absent country leaves the pin unwired and the legal form as written; a JSON null still
  // wires it, and then counts as the country "".
  if (country) inputs.Set("country", Fixed(*country));
  transformer->Configure(inputs);
  const auto ctx = platform::context::Context::Background();
  return {outputs.Get("companyName")(ctx, nullptr), outputs.Get("legalForm")(ctx, nullptr),
          outputs.Get("other")(ctx, nullptr)};
}

TEST(NormalizeCompany, Examples) {
  struct Case {
    std::string value;
    Json name, legal_form;    // legal form without the "country" pin
    Json country, canonical;  // the legal form with the pin yielding country
    Json other;
  };
  const Json null;
  // "Bank of Westmoor Corp of Delaware" shows the agency rule: both "of" are taken off, "Bank" has
  // no legal form, so the split starts over from "Bank of Westmoor Corp", which has one, and only
  // "of Delaware" goes to other. "day spa" stays whole because lower-case "spa" is ambiguous and
  // just one word precedes it, while "Spa" is not on that list. "The Company c/o X" keeps the
  // space before the keyword, as the fallback for a lone "the" returns its text untouched.
  const std::vector<Case> cases = {
      {"Acme Holding GmbH & Co. KG", "Acme Holding", "GmbH & Co. KG", "DE", "gmbhcokg", null},
      {"Muster Gesellschaft mit beschränkter Haftung", "Muster",
       "Gesellschaft mit beschränkter Haftung", "DE", "gmbh", null},
      {"Muster Gesellschaft mit beschränkter Haftung", "Muster",
       "Gesellschaft mit beschränkter Haftung", "US", "gesellschaftmitbeschränkterhaftung", null},
      {"Widget Limited", "Widget", "Limited", "CH", "sarl", null},
      {"Widget Limited", "Widget", "Limited", "GB", "ltd", null},
      {"Widget Limited", "Widget", "Limited", null, "ltd", null},
      {"Widget AG", "Widget", "AG", "ch", "sa", null},
      {"Widget AG", "Widget", "AG", "DE", "ag", null},
      {"Bank of Westmoor Corporation", "Bank of Westmoor", "Corporation", "US", "corp", null},
      {"Bank of Westmoor Corp of Delaware", "Bank of Westmoor", "Corp", "US", "corp",
       "of Delaware"},
      {"Smith Ltd c/o Jones Ltd", "Smith", "Ltd", "UK", "ltd", "c/o Jones Ltd"},
      {"Acme Ltd d/b/a Best Widgets", "Acme", "Ltd", "US", "ltd", "d/b/a Best Widgets"},
      {"Joe's Pizza by Acme", "Joe's Pizza by Acme", null, "US", null, null},
      {"The Company", "The Company", null, "US", null, null},
      {"Day Spa", "Day", "Spa", "US", "spa", null},
      {"day spa", "day spa", null, "US", null, null},
      {"Acme, Inc", "Acme,", "Inc", "US", "inc", null},
      {"Acme Co., Ltd.", "Acme", "Co., Ltd.", "JP", "kk", null},
      {"Acme Co., Ltd.", "Acme", "Co., Ltd.", null, "coltd", null},
      {"Muster GmbH", "Muster", "GmbH", "FR", "gmbh", null},
      {"A Ltd c/o B t/a C", "A", "Ltd", "UK", "ltd", "c/o B t/a C"},
      {"The Company c/o X", "The Company ", null, "UK", null, "c/o X"},
      {"Foo Limited by Bar", "Foo", "Limited", "UK", "ltd", "by Bar"},
      {"Acme Corporation as agent of Beta Ltd", "Acme", "Corporation", "US", "corp",
       "as agent of Beta Ltd"},
      {"  Acme   Widgets   Ltd ", "Acme Widgets", "Ltd", "UK", "ltd", null},
      {"Smith & Co", "Smith", "& Co", null, "co", null},
      {"GmbH", "GmbH", null, "DE", null, null},
      {"   ", null, null, "DE", null, null},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outputs(c.value, std::nullopt), (std::vector<Json>{c.name, c.legal_form, c.other}))
        << c.value;
    // The pin is wired here even for rows whose country is null, so "Acme Co., Ltd." must give
    // "coltd" and not the form as written.
    EXPECT_EQ(Outputs(c.value, c.country), (std::vector<Json>{c.name, c.canonical, c.other}))
        << c.value << " " << c.country;
  }
}

TEST(NormalizeCompany, LegalFormAnywhere) {
  EXPECT_EQ(Outputs("Acme GmbH Niederlassung Berlin", std::nullopt, true),
            (std::vector<Json>{"Acme", "GmbH", "Niederlassung Berlin"}));
  EXPECT_EQ(Outputs("Acme A", std::nullopt, true), (std::vector<Json>{"Acme A", nullptr, nullptr}));
  EXPECT_EQ(Outputs("Acme A. Smith", "US", true), (std::vector<Json>{"Acme", "a", "Smith"}));
  // Two sources feed other: "Berlin", left over behind the legal form, comes first, then the tail
  // of the care-of keyword.
  EXPECT_EQ(Outputs("Acme GmbH Berlin c/o X", "DE", true),
            (std::vector<Json>{"Acme", "gmbh", "Berlin c/o X"}));
}

// A value that is not a string never reaches ProcessValue, so the three outputs stay null, even
// for an array that holds a usable name.
TEST(NormalizeCompany, UnusableValues) {
  const std::vector<Json> nulls = {nullptr, nullptr, nullptr};
  EXPECT_EQ(Outputs(nullptr, "DE"), nulls);
  EXPECT_EQ(Outputs(42, "DE"), nulls);
  EXPECT_EQ(Outputs(Json::array({"Acme Ltd"}), "DE"), nulls);
  // A country that is not a string counts as absent.
  EXPECT_EQ(Outputs("Widget AG", 7), (std::vector<Json>{"Widget", "ag", nullptr}));
}

// The value is 8 + 2000 * 6 = 12008 bytes long. Each keyword becomes an entry in a vector instead
// of a stack frame, and the tails must come back in their written order although they are taken
// off from the right.
TEST(NormalizeCompany, ManyKeywordsAreTakenOffWithoutRecursion) {
  std::string value = "Acme Ltd";
  std::string other;
  for (int i = 0; i < 2000; ++i) {
    value += " c/o X";
    other += (i ? " " : "") + std::string("c/o X");
  }
  EXPECT_EQ(Outputs(value, std::nullopt), (std::vector<Json>{"Acme", "Ltd", other}));
}

// The split as it reads: the two expressions matched against the whole text, recursing on the
// text before the keyword.
Split LiteralSplit(const std::string& value, const std::string* country, bool anywhere) {
  // These keyword lists repeat those of SpecialStrip and SpecialStripReqLegalForm, so a keyword
  // changed there must be changed here too, or the random test fails.
  static const RE2 kSpecial(
      R"((?i)^(.+)\s*\b((c\/o|by\s+order\s+of|trading\s+as|d[^a-z]?b[^a-z]?a|on\s+behalf\s+of|on\s+order\s+of|by\s+order|on\s+request|on\s+a\/c|t\/a|as\s+agent\s+of|p\/r)\b\s*(.+))$)");
  static const RE2 kAgency(R"((?i)^(.+)\s*\b((of|through|per|via|b\/o|by)\b\s*(.+))$)");
  std::string before, tail;
  // Reads tail when called, after FullMatch has filled it. A recursive call has its own before and
  // tail, so it cannot overwrite this one. Trimming drops the leading space when inner.other is
  // empty.
  auto joined = [&](Split inner) {
    std::string other = inner.other + " " + tail;
    const size_t first = other.find_first_not_of(" \t\n\r\f\v");
    const size_t last = other.find_last_not_of(" \t\n\r\f\v");
    inner.other = first == std::string::npos ? "" : other.substr(first, last - first + 1);
    return inner;
  };
  if (RE2::FullMatch(value, kSpecial, &before, &tail)) {
    return joined(LiteralSplit(before, country, anywhere));
  }
  if (RE2::FullMatch(value, kAgency, &before, &tail)) {
    Split inner = LiteralSplit(before, country, anywhere);
    // Without a legal form the inner split is dropped along with the tails it gathered, and the
    // whole value is split instead; ProcessValue does the same by resetting base and clearing
    // tails.
    if (!inner.legal_form.empty()) return joined(std::move(inner));
  }
  return ProcessValue(value, country, anywhere);  // no keyword is taken off
}

// Keywords are matched on growing windows at the end of the text and the parts are put together in
// a loop; the results must be those of the expressions as they read.
TEST(NormalizeCompany, LoopAgreesWithLiteralSplit) {
  // "\n" and "\xFF" force matching on the whole text, "Ünal" can put a window's start inside a
  // character, and the long word fills most of the first 64-byte window, so that keywords before
  // it need a wider one.
  const std::vector<std::string> tokens = {
      "Acme",        "Ltd",
      "GmbH",        "c/o",
      "C/O",         "by",
      "of",          "d/b/a",
      "dba",         "D.B.A",
      "t/a",         "via",
      "trading as",  "on behalf of",
      "as agent of", "by order",
      "The",         "Company",
      "spa",         "X",
      "Ünal",        ",",
      "&",           "\n",
      "\xFF",        "  ",
      "\t",          "Co.",
      "Inc",         "per",
      "b/o",         "Loooooooooooooooooooooooooooooooooooooooooooooooooooong"};
  // The fixed seed repeats the same values on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(14);
  std::uniform_int_distribution<size_t> length(1, 24), pick(0, tokens.size() - 1);
  const std::string country = "DE";
  for (int round = 0; round < 800; ++round) {
    std::string value;
    // The length is drawn once, in the initializer; drawn in the condition it would change on
    // every step.
    for (size_t i = 0, n = length(rng); i < n; ++i) value += (i ? " " : "") + tokens[pick(rng)];
    // The cast gives both list elements one type, without which the loop's list could not be
    // deduced.
    for (const std::string* c : {static_cast<const std::string*>(nullptr), &country}) {
      for (bool anywhere : {false, true}) {
        const Split want = LiteralSplit(value, c, anywhere);
        const Split got = ProcessValue(value, c, anywhere);
        EXPECT_EQ(got.company_name, want.company_name) << value;
        EXPECT_EQ(got.legal_form, want.legal_form) << value;
        EXPECT_EQ(got.other, want.other) << value;
      }
    }
  }
}

TEST(NormalizeCompany, ConstructionAndPinErrors) {
  // A string is refused when the transformer is built, not replaced by the default of false.
  EXPECT_THROW(NewTransformer(nullptr, config::Attributes(Json{{"legalFormAnywhere", "yes"}})),
               platform::errors::Error);
  auto transformer = NewTransformer(nullptr, config::Attributes());
  pin::Pins inputs;
  inputs.Set("country", Fixed("DE"));
  try {
    transformer->Configure(inputs);
    // Without this line a Configure that accepts the missing pin would let the test pass.
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "pin with name default does not exist");
  }
}

}  // namespace
}  // namespace ozt::transformer::normalizecompany
