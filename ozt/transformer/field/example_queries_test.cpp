// The example person configuration's jq queries were rewritten to do less work per value (a cheap
// test before a `gsub`, `match` in place of `splits` and of a `gsub` over every character, and
// the like). The texts they replaced are kept in testdata/person_queries_before.json: each query of
// the configuration must give what its earlier text gives, on every input of
// testdata/person_queries_inputs.json (names with titles and suffixes, Cyrillic, Greek and Arabic
// script, odd dates, e-mail and phone shapes, streets, and values of every kind), and read the
// same members of a record, so that its results are remembered as before. One query was narrowed
// on purpose since: the e-mail's given name is read only for a record without a first name (the
// join it feeds prefers the first name).
//
// Five queries sit behind a fork of the configuration that hands them a value only where they can
// change it. Four read that value in place of the record: the names' query the first and the last
// name joined, where they hold a letter outside ASCII; the last name's query the last name, where
// it holds a character outside printable ASCII or ends in a suffix; the birth date's query a date
// not written as `1985-05-17` (elsewhere the name or the date as written is taken); the e-mail's
// given name the address, of a record without a first name. The street's query takes a street
// with a character outside printable ASCII, a capital, a flat, a word ending in `str` or one that
// it writes out (elsewhere a replacement runs the letters and digits together, as it does). Each is
// run here on what its fork hands it, the fork's expressions read from the configuration, and
// where the fork holds a value back, the earlier text must give what the configuration takes
// instead.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozt/transformer/field/jq.h"
#include "platform/json/json.h"

namespace ozt::transformer::field {
namespace {

using platform::json::Json;

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::json::Parse(text);
}

// The transformers of the example configuration, by ID.
std::map<std::string, Json> ExampleTransformers() {
  std::map<std::string, Json> transformers;
  const Json rules = ReadJson(ZB_SOURCE_DIR "/examples/person-rules.json");
  for (const Json& transformer : rules["transformers"]) {
    transformers[transformer["id"].get<std::string>()] = transformer;
  }
  return transformers;
}

// The jq query of each field transformer of the example configuration, by transformer ID.
std::map<std::string, std::string> ExampleQueries() {
  std::map<std::string, std::string> queries;
  for (const auto& [id, transformer] : ExampleTransformers()) {
    const Json attributes = transformer.value("attributes", Json::object());
    if (attributes.value("jqSyntax", false)) queries[id] = attributes["path"].get<std::string>();
  }
  return queries;
}

// A member of a record as a field transformer hands it on: a missing member and an empty text
// are null (case is left as written: the forks below test what case does not change).
Json Member(const Json& record, const std::string& name) {
  if (!record.is_object()) return Json();
  auto it = record.find(name);
  if (it == record.end() || (it->is_string() && it->get<std::string>().empty())) return Json();
  return *it;
}

// The example configuration's transformer with that ID.
const Json& ExampleTransformer(const std::string& id) {
  static const std::map<std::string, Json>& transformers = *new auto(ExampleTransformers());
  return transformers.at(id);
}

// Whether condition `index` of the fork with that ID holds for a value: an expression tests a
// text, null as the empty text, and no other value; "equal" with an empty value holds for null.
bool Holds(const std::string& fork, size_t index, const Json& value) {
  const Json& condition = ExampleTransformer(fork)["attributes"]["conditions"].at(index);
  if (condition["type"] == "equal") {
    EXPECT_EQ(condition["equalsValue"], "") << fork;
    return value.is_null();
  }
  EXPECT_EQ(condition["type"], "regex") << fork;
  const RE2 regex(condition["regex"].get<std::string>());
  if (value.is_null()) return RE2::PartialMatch("", regex);
  return value.is_string() && RE2::PartialMatch(value.get<std::string>(), regex);
}

// Results as the field transformer hands them on, where an empty text is null.
JqQuery::Results Cleaned(JqQuery::Results results) {
  if (results) {
    for (Json& result : *results) {
      if (result.is_string() && result.get<std::string>().empty()) result = Json();
    }
  }
  return results;
}

// What the query of transformer `id` is given for an input, as the configuration wires it: the
// input, or a value that the fork in front of it hands on (null where it holds it back). Where
// the last name's, the birth date's or the street's fork holds a value back, `instead` is what the
// configuration takes in place of the query's null. nullopt for an input that is no
// record (the queries behind a fork read records), or whose names are not texts (the server's
// records hold them as texts, and the names' fork reads them joined).
struct Given {
  Json input;
  std::optional<Json> instead;
};

std::optional<Given> GivenFor(const std::string& id, const Json& record) {
  const bool reads_record =
      id == "nameText" || id == "lastRaw" || id == "dobText" || id == "emailGivenName";
  if (reads_record && !record.is_object()) return std::nullopt;  // a record is an object
  if (id == "nameText") {
    std::vector<std::string> names;
    for (const char* member : {"firstName", "lastName"}) {
      const Json name = Member(record, member);
      if (name.is_string()) names.push_back(name.get<std::string>());
      if (!name.is_string() && !name.is_null()) return std::nullopt;
    }
    Json joined;
    if (!names.empty()) joined = names.size() == 1 ? names[0] : names[0] + " " + names[1];
    return Given{Holds("namesNotAscii", 0, joined) ? joined : Json(), std::nullopt};
  }
  if (id == "emailGivenName") {
    if (!Member(record, "firstName").is_null() && !Member(record, "firstName").is_string()) {
      return std::nullopt;
    }
    const bool without_first = Holds("emailWithoutFirstName", 0, Member(record, "firstName"));
    return Given{without_first ? Member(record, "email") : Json(), std::nullopt};
  }
  if (id == "lastRaw") {
    const Json name = Member(record, "lastName");
    if (Holds("lastRawGate", 0, name)) return Given{name, std::nullopt};
    return Given{Json(), Holds("lastRawGate", 1, name) ? name : Json()};
  }
  if (id == "dobText") {
    const Json date = Member(record, "dateOfBirth");
    if (Holds("dobTextGate", 0, date)) return Given{Json(), date};
    return Given{date, std::nullopt};
  }
  if (id == "street") {
    if (Holds("streetGate", 0, record)) return Given{record, std::nullopt};
    Json instead;
    if (Holds("streetGate", 1, record) && record.is_string()) {
      const Json& words = ExampleTransformer("streetWords")["attributes"];
      std::string street = record.get<std::string>();
      RE2::GlobalReplace(&street, RE2(words["search"].get<std::string>()),
                         words["replaceWith"].get<std::string>());
      instead = street;
    }
    return Given{Json(), instead};
  }
  return Given{record, std::nullopt};
}

TEST(ExampleQueriesTest, RewrittenQueriesGiveWhatTheirEarlierTextGave) {
  const std::map<std::string, std::string> queries = ExampleQueries();
  const Json before = ReadJson("testdata/person_queries_before.json");
  const Json inputs = ReadJson("testdata/person_queries_inputs.json");
  ASSERT_FALSE(before.empty());
  ASSERT_GT(inputs.size(), 100u);
  for (const auto& [id, earlier_text] : before.items()) {
    auto found = queries.find(id);
    ASSERT_NE(found, queries.end()) << "no jq query " << id << " in the example configuration";
    const JqQuery earlier(earlier_text.get<std::string>());
    const JqQuery now(found->second);
    // A query behind a fork reads the value it is handed whole, and is remembered by it.
    const bool narrowed = id == "emailGivenName";
    const bool handed_value = id == "nameText" || id == "lastRaw" || id == "dobText" || narrowed;
    const bool behind_fork = handed_value || id == "street";
    if (handed_value) {
      EXPECT_EQ(now.dependency().kind, JqDependency::Kind::kInput) << id;
    } else {
      EXPECT_EQ(now.dependency().kind, earlier.dependency().kind) << id;
      EXPECT_EQ(now.dependency().members, earlier.dependency().members) << id;
    }
    size_t results = 0;
    size_t held_back = 0;
    for (const Json& input : inputs) {
      const std::optional<Given> given = GivenFor(id, input);
      if (!given) continue;
      JqQuery::Results expected = earlier.Run(input);
      JqQuery::Results got = now.Run(given->input);
      if (given->instead) {
        EXPECT_EQ(got, JqQuery::Results(std::vector<Json>{Json()})) << id << " on null";
        got = std::vector<Json>{*given->instead};
      }
      if (narrowed && !Holds("emailWithoutFirstName", 0, Member(input, "firstName"))) {
        expected = std::vector<Json>{Json()};
      }
      EXPECT_EQ(Cleaned(got), Cleaned(expected)) << id << " on " << input.dump();
      if (expected && !expected->empty() && !expected->front().is_null()) ++results;
      if (given->input.is_null() && !input.is_null()) ++held_back;
    }
    // The table reaches each query past its guards: some inputs give a value.
    EXPECT_GT(results, 0u) << id;
    // ... and the forks hold some back.
    if (behind_fork) {
      EXPECT_GT(held_back, 0u) << id;
    }
  }
}

}  // namespace
}  // namespace ozt::transformer::field
