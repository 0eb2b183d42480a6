// What the in-process benchmarks share: a small person rule configuration (names and e-mail) and
// the name pools their generated person records draw from.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Links by last and first name or by e-mail, deduplicates by e-mail, searches by name.
inline constexpr const char* kRules = R"({
  "transformers": [
    {"id": "first", "type": "field", "inputPins": {"default": null},
     "attributes": {"path": "first", "caseSensitive": false, "outputPins": ["default"]}},
    {"id": "last", "type": "field", "inputPins": {"default": null},
     "attributes": {"path": "last", "caseSensitive": false, "outputPins": ["default"]}},
    {"id": "email", "type": "field", "inputPins": {"default": null},
     "attributes": {"path": "email", "caseSensitive": false, "outputPins": ["default"]}}
  ],
  "resolvers": [
    {"id": "firstName", "inputPin": {"sourceID": "first", "sourcePin": "default"}},
    {"id": "lastName", "inputPin": {"sourceID": "last", "sourcePin": "default"}},
    {"id": "email", "inputPin": {"sourceID": "email", "sourcePin": "default"}}
  ],
  "matchers": [
    {"id": "last", "type": "simple", "attributes": {"resolverID": "lastName"}},
    {"id": "first", "type": "simple", "attributes": {"resolverID": "firstName"}},
    {"id": "email", "type": "simple", "attributes": {"resolverID": "email"}}
  ],
  "rules": [
    {"id": "byName", "matcherIDs": ["last", "first"], "attributes": {"ignoreErrors": true}},
    {"id": "byEmail", "matcherIDs": ["email"], "attributes": {"ignoreErrors": true}}
  ],
  "ruleSets": [
    {"id": "index", "ruleIDs": ["byName", "byEmail"]},
    {"id": "link", "ruleIDs": ["byName", "byEmail"]},
    {"id": "dedup", "ruleIDs": ["byEmail"]},
    {"id": "search", "ruleIDs": ["byName"]}
  ],
  "searchRuleSetIDs": {"default": "search"},
  "mutationRuleSetGroups": {
    "default": {"indexRuleSetID": "index", "linkRuleSetID": "link", "deduplicateRuleSetID": "dedup"}
  }
})";

// Forty distinct lower-case names, which with the forty of kLast make 1,600 full names. A pool of
// persons larger than that must repeat some full name, and the byName rule links on exactly that
// pair: 16,000 evenly drawn records come to about ten per name. Lengthening or shortening either
// list therefore changes how many records link and how large the entities grow, and makes timings
// incomparable with earlier ones. Keep the entries distinct, as a repeated one would be drawn more
// often.
inline const std::vector<std::string> kFirst = {
    "anna", "bob",  "carl", "dora", "emil", "fiona", "gus",   "hana", "ivan", "jana",
    "karl", "lena", "max",  "nina", "otto", "paula", "quinn", "rosa", "sven", "tina",
    "uwe",  "vera", "walt", "xena", "yann", "zoe",   "ada",   "ben",  "cleo", "dirk",
    "eva",  "finn", "gina", "hugo", "ida",  "jon",   "kim",   "leo",  "mia",  "ned"};
// Also forty distinct entries, drawn on together with kFirst. Both vectors are inline, so the
// files that include this header share one object, and they are filled during start-up: read them
// from code that runs after main begins, not from the initialiser of another global. Take the
// index range from size() so that it follows the list.
inline const std::vector<std::string> kLast = {
    "smith",  "jones",  "brown",    "miller",   "davis",   "garcia",  "wilson",   "moore",
    "taylor", "lee",    "white",    "harris",   "clark",   "lewis",   "young",    "walker",
    "hall",   "allen",  "king",     "wright",   "scott",   "green",   "baker",    "adams",
    "nelson", "hill",   "campbell", "mitchell", "roberts", "carter",  "phillips", "evans",
    "turner", "torres", "parker",   "collins",  "edwards", "stewart", "morris",   "murphy"};

}  // namespace bench
