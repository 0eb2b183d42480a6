// Record insights over one entity of 10k records, per field: the common statistics, value lists,
// distributions, selections and the edge insights of an entity with about as many edges.
//
// The synthetic records carry what the schema's records hold: a source of 4, a first name of 200
// and a last name of 1000, a city of 50 (half of them in varying letter case), a latitude as
// numeric text (5% missing) and a recording time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "insights/edge/edge.h"
#include "insights/record/filter.h"
#include "insights/record/stats.h"

namespace {

namespace record = insights::record;
using record::Json;
using record::RecordRefs;

// Entity makes this many records and Edges one edge fewer, 9,999, so both kinds of benchmark grow
// together when this changes.
constexpr int kRecords = 10'000;

// Built on the first call and kept for the rest of the process, so the benchmarks read the same
// records. The fixed seed makes the draws repeat from run to run, and the pointers are to const
// records, so no benchmark can change the input of the next.
const RecordRefs& Entity() {
  static const RecordRefs kEntity = [] {
    std::mt19937 rng(7);
    // Both bounds of the distribution are inclusive, hence k - 1: below(4) gives 0 to 3. k must be
    // at least 1.
    auto below = [&rng](int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng); };
    RecordRefs out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      // A braced list is evaluated left to right, so the draws come in the order source, first
      // name, last name. Adding a draw here shifts all later ones and with them the data set.
      Json data = {{"id", "record-" + std::to_string(i)},
                   {"source", "source-" + std::to_string(below(4))},
                   {"firstName", "first-" + std::to_string(below(200))},
                   {"lastName", "last-" + std::to_string(below(1000))}};
      std::string city = "City-" + std::to_string(below(50));
      // substr(5) drops "City-", so "City-17" becomes "city-17". The 50 cities thus appear in up
      // to 100 spellings.
      if (below(2) == 0) city = "city-" + city.substr(5);
      data["address"] = {{"city", city}};
      // One draw in 20 is 0, and then the key is absent rather than empty: about 500 of the 10,000
      // records have no latitude.
      if (below(20) != 0) {
        // The draw adds 0 to 19.999 to 40, and to_string writes six decimals, so 52.5 becomes
        // "52.500000".
        data["address"]["lat"] = std::to_string(40 + below(20000) / 1000.0);
      }
      // Years run from 2010 to 2024, and days stop at 28 so that the date exists in every month.
      // Zero padding makes the order of the texts the order of the times.
      data["recordedAt"] = fmt::format("20{:02}-{:02}-{:02}T{:02}:00:00Z", 10 + below(15),
                                       1 + below(12), 1 + below(28), below(24));
      // Designated initialisers run in order, so ID is read from data before Data takes it over by
      // the move.
      out.push_back(std::make_shared<const record::Record>(
          record::Record{.ID = data["id"], .Data = std::move(data), .Meta = std::nullopt}));
    }
    return out;
  }();
  return kEntity;
}

// Times one call of fn over the whole entity per iteration, including the destruction of its
// result. Items are records, so the reported rate is records per second and not calls per second.
template <typename Fn>
void Run(benchmark::State& state, Fn fn) {
  // Fetched ahead of the loop, so that building the records on first use stays out of the timing.
  const RecordRefs& records = Entity();
  for (auto _ : state) benchmark::DoNotOptimize(fn(records));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void BM_Average(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Average(r, "address.lat"); });
}
void BM_Sum(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Sum(r, "address.lat"); });
}
void BM_Min(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Min(r, "address.lat"); });
}
void BM_Max(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Max(r, "address.lat"); });
}
void BM_Median(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Median(r, "address.lat"); });
}
void BM_StandardDeviation(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::StandardDeviation(r, "address.lat"); });
}
void BM_Confidence(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Confidence(r, "address.city", false); });
}
void BM_Values(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Values(r, "lastName"); });
}
void BM_ValuesDistinct(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::ValuesDistinct(r, "lastName", false); });
}
// The two fields allow 200 * 1000 = 200,000 pairs, so few of the 10,000 records share one.
void BM_CountDistinct(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) {
    return record::CountDistinct(r, {"firstName", "lastName"}, false);
  });
}
void BM_FrequencyDistribution(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) {
    return record::FrequencyDistribution(r, "address.city", false, -1, true);
  });
}
void BM_Group(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Group(r, {"address.city"}, false); });
}
void BM_SortNumbers(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Sort(r, {{"address.lat", false}}); });
}
void BM_SortTexts(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Sort(r, {{"lastName", true}}); });
}
// About a quarter of the records have this source. The conditions are built once outside the timed
// loop, and the lambda may hold them by reference because Run returns before they go out of scope.
void BM_Filter(benchmark::State& s) {
  record::FilterCondition c;
  c.Path = "source";
  c.Equals = "source-1";
  const std::vector<record::FilterCondition> conditions = {c};
  Run(s, [&](const RecordRefs& r) { return record::FilterShared(r, conditions); });
}
void BM_Newest(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Newest(r, "recordedAt"); });
}
void BM_Limit(benchmark::State& s) {
  Run(s, [](const RecordRefs& r) { return record::Limit(r, 10, 5000); });
}

// Links each record from 1 on to a random earlier one, which gives a connected tree without cycles
// over the IDs that Entity uses.
const std::vector<std::string>& Edges() {
  static const std::vector<std::string> kEdges = [] {
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int i = 1; i < kRecords; ++i) {
      // The upper bound i - 1 rules out an edge from a record to itself; for i = 1 the one choice
      // is record 0.
      const int other = std::uniform_int_distribution<int>(0, i - 1)(rng);
      // For i = 8 and other = 3 this gives "record-3:record-8:rule-3". The five rules take turns,
      // so they get about 2,000 edges apiece.
      out.push_back("record-" + std::to_string(other) + ":record-" + std::to_string(i) + ":rule-" +
                    std::to_string(i % 5));
    }
    return out;
  }();
  return kEdges;
}

// Has its own loop because Run passes records; the items here are edges.
void BM_EdgeFrequencyDistribution(benchmark::State& s) {
  for (auto _ : s)
    benchmark::DoNotOptimize(insights::edge::FrequencyDistribution(Edges(), -1, true));
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(Edges().size()));
}
void BM_EdgeMatrix(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(insights::edge::Matrix(Edges(), {}, std::nullopt));
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(Edges().size()));
}

BENCHMARK(BM_Average);
BENCHMARK(BM_Sum);
BENCHMARK(BM_Min);
BENCHMARK(BM_Max);
BENCHMARK(BM_Median);
BENCHMARK(BM_StandardDeviation);
BENCHMARK(BM_Confidence);
BENCHMARK(BM_Values);
BENCHMARK(BM_ValuesDistinct);
BENCHMARK(BM_CountDistinct);
BENCHMARK(BM_FrequencyDistribution);
BENCHMARK(BM_Group);
BENCHMARK(BM_SortNumbers);
BENCHMARK(BM_SortTexts);
BENCHMARK(BM_Filter);
BENCHMARK(BM_Newest);
BENCHMARK(BM_Limit);
BENCHMARK(BM_EdgeFrequencyDistribution);
BENCHMARK(BM_EdgeMatrix);

}  // namespace

BENCHMARK_MAIN();
