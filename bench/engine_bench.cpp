// Index and match throughput of the matching engine over the test rule configuration
// (ozt/testdata/rules.json): field transformers by path and jq, simple, or-empty and ID-list
// matchers. One iteration is one record indexed, or one candidate record scored.
//
// BM_Person* measure what assembling one submitted record costs the engine under the example
// person rules (examples/person-rules.json): the record indexed under the link, index and
// consistency rule sets in one cache pool, and the candidates stored under its link keys scored
// against it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ozt/engine.h"
#include "ozt/pin/pin.h"

namespace {

using ozt::Json;

const std::filesystem::path kRoot = ZB_SOURCE_DIR;
const std::filesystem::path kTestdata = kRoot / "ozt" / "testdata";

const ozt::Engine& FixtureEngine() {
  static const ozt::Engine* engine = [] {
    setenv("REFLIST_LOCAL_PATH", (kTestdata / "reflists").c_str(), 1);
    std::ifstream in(kTestdata / "rules.json");
    return ozt::NewEngine(platform::context::Context::Background(), in).release();
  }();
  return *engine;
}

std::vector<ozt::JsonInput> Records(size_t n) {
  static const char* const kFirst[] = {"Anna", "Bea", "Carl", "Dana", "Emil", "Fay", "Gus", "Hana"};
  static const char* const kLast[] = {"Smith", "Meyer", "Novak", "Rossi", "Garcia", "Kowalski"};
  static const char* const kCity[] = {"Berlin", "Paris", "Rome", "Madrid"};
  std::vector<ozt::JsonInput> records;
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string first = kFirst[i % 8];
    std::string last = kLast[(i / 8) % 6];
    Json data = {
        {"name", {{"first", first}, {"last", last}}},
        {"contact", {{"email", first + "." + last + std::to_string(i % 97) + "@Example.com"}}},
        {"address", {{"city", kCity[i % 4]}, {"street", "Main Street " + std::to_string(i)}}},
        {"ids", {{"crm", std::to_string(i % 50)}, {"erp", "e:" + std::to_string(i % 7)}}},
    };
    records.emplace_back("R" + std::to_string(i), std::move(data));
  }
  return records;
}

void BM_Index(benchmark::State& state) {
  ozt::RuleSet rule_set =
      FixtureEngine().RuleSet(static_cast<ozt::RuleSetType>(state.range(0)), "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = platform::context::Context::Background();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rule_set.Index(ctx, records[i++ % records.size()]));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(ozt::String(rule_set.Type())));
}
BENCHMARK(BM_Index)->Arg(ozt::RuleSetIndex)->Arg(ozt::RuleSetLink)->Arg(ozt::RuleSetSearch);

// Resolving and indexing the same inputs again under one cache pool, as an assembly run does for
// its records: the value graph computes once per input and rule-set type.
void BM_IndexWithCachePool(benchmark::State& state) {
  ozt::RuleSet rule_set = FixtureEngine().RuleSet(ozt::RuleSetLink, "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
  for (auto& record : records) rule_set.Index(ctx, record);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rule_set.Index(ctx, records[i++ % records.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexWithCachePool);

// One candidate's index scored against one input's index (the pair shares the byName key and, in
// half of the cases, an ID-list key).
void BM_Match(benchmark::State& state) {
  ozt::RuleSet rule_set = FixtureEngine().RuleSet(ozt::RuleSetLink, "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = platform::context::Context::Background();
  std::vector<ozt::index::Index> candidates;
  for (auto& record : records) candidates.push_back(rule_set.Index(ctx, record));
  ozt::JsonInput input("x", records[0].Data());
  ozt::index::Index input_index = rule_set.Index(ctx, input);
  size_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    hits += rule_set.Matches(candidates[i++ % candidates.size()], input_index).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_rate"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Match);

const ozt::Engine& PersonEngine() {
  static const ozt::Engine* engine = [] {
    std::ifstream in(kRoot / "examples" / "person-rules.json");
    return ozt::NewEngine(platform::context::Context::Background(), in).release();
  }();
  return *engine;
}

// Persons as the load driver submits them: names from small tables (so that names repeat), a
// birth date, an e-mail derived from the name, a US phone and address; every third record
// describes the person before it again from another source, with another phone.
std::vector<ozt::JsonInput> PersonRecords(size_t n) {
  static const char* const kFirst[] = {"James",    "Mary",    "Robert",  "Patricia", "John",
                                       "Jennifer", "Michael", "Linda",   "David",    "Elizabeth",
                                       "William",  "Barbara", "Richard", "Susan",    "Joseph",
                                       "Jessica",  "Thomas",  "Sarah"};
  static const char* const kLast[] = {"Smith",    "Johnson", "Williams", "Brown",    "Jones",
                                      "Garcia",   "Miller",  "Davis",    "Carwood",  "Halberg",
                                      "Ostley",   "Pemford", "Rosaker",  "Tornwick", "Lindqvist",
                                      "Marhurst", "Kelston", "Dalwin",   "Fenmore",  "Harridge"};
  static const char* const kCity[] = {"New York", "Chicago", "Houston",
                                      "Phoenix",  "Denver",  "Austin"};
  std::vector<ozt::JsonInput> records;
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t p = i - (i % 3 == 2 ? 1 : 0);  // the person this record describes
    std::string first = kFirst[p % 18];
    std::string last = kLast[(p / 18) % 20];
    std::string lower = first + "." + last + std::to_string(p % 89);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json data = {
        {"firstName", first},
        {"lastName", last},
        {"dateOfBirth", std::to_string(1940 + p % 60) + "-0" + std::to_string(1 + p % 9) + "-1" +
                            std::to_string(p % 10)},
        {"email", lower + "@example.com"},
        {"phone", "(212) " + std::to_string(200 + i % 800) + "-" + std::to_string(1000 + i % 9000)},
        {"address",
         {{"street", std::to_string(1 + p % 900) + " Main Street"},
          {"postalCode", std::to_string(10001 + p % 40)},
          {"city", kCity[p % 6]},
          {"country", "US"}}},
    };
    records.emplace_back("P" + std::to_string(i), std::move(data));
  }
  return records;
}

// One record indexed as an assembly run does: the link, index and consistency rule sets in one
// cache pool.
void BM_PersonRecordIndex(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  ozt::RuleSet link = engine.RuleSet(ozt::RuleSetLink, "default");
  ozt::RuleSet index = engine.RuleSet(ozt::RuleSetIndex, "default");
  ozt::RuleSet consistency = engine.RuleSet(ozt::RuleSetConsistency, "default");
  std::vector<ozt::JsonInput> records = PersonRecords(20000);
  size_t keys = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
    ozt::JsonInput& record = records[i++ % records.size()];
    keys += link.Index(ctx, record).size();
    keys += index.Index(ctx, record).size();
    keys += consistency.Index(ctx, record).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys"] =
      benchmark::Counter(static_cast<double>(keys) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonRecordIndex);

// The parameters of one search indexed under the search rule set, in a cache pool of their own,
// as a search does: first and last name, some with the birth date or the postal code.
void BM_PersonSearchIndex(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  ozt::RuleSet search = engine.RuleSet(ozt::RuleSetSearch, "default");
  std::vector<ozt::JsonInput> records = PersonRecords(3000);
  std::vector<ozt::JsonInput> searches;
  searches.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i].Data();
    Json p = {{"source", "load"},
              {"firstName", r["firstName"]},
              {"lastName", r["lastName"]},
              {"address", Json::object()}};
    if (i % 4 == 1) p["dateOfBirth"] = r["dateOfBirth"];
    if (i % 4 == 2) p["address"] = {{"postalCode", r["address"]["postalCode"]}};
    searches.emplace_back("x", std::move(p));
  }
  size_t keys = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
    keys += search.Index(ctx, searches[i++ % searches.size()]).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys"] =
      benchmark::Counter(static_cast<double>(keys) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonSearchIndex);

// A table of names and their frequencies (names/presets/common), drawn from by frequency.
class Weighted {
 public:
  explicit Weighted(const std::string& file) {
    std::ifstream in(kRoot / "names" / "presets" / "common" / file);
    std::string line;
    double sum = 0;
    while (std::getline(in, line)) {
      const size_t comma = line.rfind(',');
      if (comma == std::string::npos) continue;
      std::string name = line.substr(0, comma);
      if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
      // Capitalised as people write names.
      for (size_t i = 0; i < name.size(); ++i) {
        if (i == 0 || name[i - 1] == ' ' || name[i - 1] == '-' || name[i - 1] == '\'') {
          name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        }
      }
      sum += std::stod(line.substr(comma + 1));
      names_.push_back(std::move(name));
      cumulative_.push_back(sum);
    }
  }
  const std::string& Draw(std::mt19937_64& random) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    const size_t at = static_cast<size_t>(
        std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin());
    return names_[std::min(at, names_.size() - 1)];
  }

 private:
  std::vector<std::string> names_;
  std::vector<double> cumulative_;
};

// The records of the load driver (bench/submit_load.cjs) in kind and in how often values repeat:
// first names, common last names and cities by their US frequencies, a little over half of the
// last names from a long tail of generated surnames, birth dates over 67 years, e-mails derived
// from the name, US phones, and three records in ten describing an earlier person again from
// another source (another phone, a lost e-mail or a new address now and then).
std::vector<ozt::JsonInput> LoadRecords(size_t n) {
  const Weighted first_names("US_FIRST_NAME.csv");
  const Weighted last_names("US_LAST_NAME.csv");
  const Weighted cities("US_CITY.csv");
  std::vector<std::string> tail;
  for (const char* a : {"Al",  "Bar", "Ber", "Bran", "Car", "Cor", "Dal", "Dun", "El",  "Fen",
                        "Gar", "Gil", "Hal", "Har",  "Ing", "Jar", "Kel", "Ker", "Lan", "Lind",
                        "Mar", "Mor", "Nor", "Ost",  "Pem", "Ral", "Ros", "Sal", "Tor", "Wes"}) {
    for (const char* b : {"", "a", "en", "er", "in", "o"}) {
      for (const char* c : {"bach",  "berg", "by",   "combe", "croft", "dale", "den", "field",
                            "ford",  "gate", "ham",  "holt",  "hurst", "kin",  "ley", "lund",
                            "man",   "mer",  "more", "ner",   "ridge", "rick", "sen", "shaw",
                            "stead", "ston", "ter",  "ville", "well",  "wick", "win", "wood"}) {
        tail.push_back(std::string(a) + b + c);
      }
    }
  }
  std::mt19937_64 random(7);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  auto digits = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
    return out;
  };
  static const char* const kStreets[] = {"Main",   "Oak",        "Maple",  "Cedar", "Pine",
                                         "Elm",    "Washington", "Lake",   "Hill",  "Park",
                                         "Walnut", "Sunset",     "Lincoln"};
  static const char* const kKinds[] = {"Street", "Avenue", "Road", "Lane",
                                       "Drive",  "Court",  "Place"};
  static const char* const kAreas[] = {"201", "206", "212", "213", "214",
                                       "215", "303", "305", "312"};
  static const char* const kDomains[] = {"mail.example", "example.com", "example.org",
                                         "web.example"};
  auto phone = [&] {
    const std::string area = kAreas[below(std::size(kAreas))];
    const std::string exchange = std::to_string(200 + below(800));
    const std::string line = digits(4);
    switch (below(3)) {
      case 0:
        return "(" + area + ") " + exchange + "-" + line;
      case 1:
        return "+1 " + area + " " + exchange + " " + line;
      default:
        return area + "-" + exchange + "-" + line;
    }
  };
  auto address = [&] {
    const std::string& city = cities.Draw(random);
    return Json{
        {"street", std::to_string(1 + below(9999)) + " " + kStreets[below(std::size(kStreets))] +
                       " " + kKinds[below(std::size(kKinds))]},
        {"postalCode", std::to_string(10000 + (std::hash<std::string>()(city) % 90000))},
        {"city", city},
        {"country", "US"}};
  };
  std::vector<Json> persons;
  std::vector<ozt::JsonInput> records;
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Json record;
    if (!persons.empty() && chance(0.3)) {
      record = persons[below(persons.size())];
      if (chance(0.15)) record.erase("email");
      if (chance(0.2)) record["phone"] = phone();
      if (chance(0.1)) record["address"] = address();
    } else {
      const std::string first = first_names.Draw(random);
      const std::string last = chance(0.55) ? tail[below(tail.size())] : last_names.Draw(random);
      char date[16];
      std::snprintf(date, sizeof(date), "%zu-%02zu-%02zu", 1940 + below(67), 1 + below(12),
                    1 + below(28));
      std::string local;
      for (char c : first + "." + last + std::to_string(below(100))) {
        if (c != ' ' && c != '\'') {
          local += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
      record = {
          {"firstName", first},  {"lastName", last},
          {"dateOfBirth", date}, {"email", local + "@" + kDomains[below(std::size(kDomains))]},
          {"phone", phone()},    {"address", address()}};
      persons.push_back(record);
    }
    records.emplace_back("r-" + std::to_string(i), std::move(record));
  }
  return records;
}

// The records of one run of the load driver (10,000) indexed one after another, each as a
// submission indexes it before queueing: under the link, dedup, index and consistency rule sets in
// a cache pool of its own. One iteration is one record; every run starts where a fresh server
// starts only if it is the process's first (remembered jq results carry over).
// Records in one run: LOAD_RECORDS, or 10,000. Runs under callgrind take fewer, with
// --toggle-collect='ozt::RuleSet::Index*' to count the indexing alone.
int64_t LoadRecordCount() {
  const char* count = std::getenv("LOAD_RECORDS");
  return count != nullptr ? std::atoll(count) : 10000;
}

// One record indexed under every rule set in a cache pool of its own, the pool's release included
// (a function of its own, so that an instruction count can be limited to it).
[[gnu::noinline]] size_t IndexUnderEveryRuleSet(const std::vector<ozt::RuleSet>& rule_sets,
                                                ozt::JsonInput& record) {
  auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
  size_t keys = 0;
  for (const ozt::RuleSet& rule_set : rule_sets) {
    if (!rule_set.IsAbsent()) keys += rule_set.Index(ctx, record).size();
  }
  return keys;
}

void BM_PersonLoadIndex(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  const std::vector<ozt::RuleSet> rule_sets = {engine.RuleSet(ozt::RuleSetLink, "default"),
                                               engine.RuleSet(ozt::RuleSetDeduplicate, "default"),
                                               engine.RuleSet(ozt::RuleSetIndex, "default"),
                                               engine.RuleSet(ozt::RuleSetConsistency, "default")};
  static std::vector<ozt::JsonInput>* const kRecords =
      new std::vector<ozt::JsonInput>(LoadRecords(static_cast<size_t>(LoadRecordCount())));
  size_t keys = 0;
  size_t i = 0;
  for (auto _ : state) {
    keys += IndexUnderEveryRuleSet(rule_sets, (*kRecords)[i++ % kRecords->size()]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys"] =
      benchmark::Counter(static_cast<double>(keys) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonLoadIndex)->Iterations(LoadRecordCount());

// The candidates of one record, as the finder reads them from the index store (every stored
// value under each of the record's link keys, the store filled by the index rule set), scored
// against the record's link index.
void BM_PersonMatch(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  ozt::RuleSet link = engine.RuleSet(ozt::RuleSetLink, "default");
  ozt::RuleSet index = engine.RuleSet(ozt::RuleSetIndex, "default");
  std::vector<ozt::JsonInput> records = PersonRecords(static_cast<size_t>(state.range(0)));
  auto ctx = platform::context::Context::Background();
  std::map<ozt::index::Key, ozt::index::Values> stored;
  for (auto& record : records) {
    for (const auto& [key, values] : index.Index(ctx, record)) {
      ozt::index::Values& list = stored[key];
      list.insert(list.end(), values.begin(), values.end());
    }
  }
  std::vector<std::pair<ozt::index::Index, ozt::index::Index>> cases;
  for (size_t i = 0; i < 200; ++i) {
    ozt::JsonInput input("new" + std::to_string(i), records[i * 7 % records.size()].Data());
    ozt::index::Index input_index = link.Index(ctx, input);
    ozt::index::Index candidates;
    for (const auto& [key, values] : input_index) {
      auto found = stored.find(key);
      if (found != stored.end()) candidates.AddNewRaw(key, found->second);
    }
    cases.emplace_back(std::move(candidates), std::move(input_index));
  }
  size_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& [candidates, input_index] = cases[i++ % cases.size()];
    hits += link.Matches(candidates, input_index).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonMatch)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
