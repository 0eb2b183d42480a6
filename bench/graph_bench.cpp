// The entity graph at entity sizes of 1k, 10k and 100k records: building (with the compression
// that follows every assembly), merging, splitting, and writing and reading both JSON forms.
//
// The synthetic entities are clusters of 2 to 20 records that largely match one another under a
// name rule (60% of pairs), chained under an e-mail rule and linked to an earlier cluster under a
// phone rule, about four edges per record, with 5% of the records recorded as duplicates.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "graph/cbgc/graph.h"
#include "graph/elist/graph.h"

namespace {

using graph::cbgc::Graph;

struct Entity {
  std::vector<std::string> nodes;
  std::vector<std::tuple<std::string, std::string, std::string, uint8_t>> edges;
  std::vector<std::pair<std::string, std::string>> duplicates;  // original, duplicate
};

// groups > 0 leaves that many separate parts (plus lone records) for splitting.
Entity MakeEntity(int n, const std::string& prefix, int groups = 0) {
  std::mt19937 rng(static_cast<uint32_t>(n) * 31 + static_cast<uint32_t>(prefix.size()));
  auto below = [&rng](int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng); };
  Entity e;
  e.nodes.reserve(n);
  for (int i = 0; i < n; ++i) e.nodes.push_back(prefix + "record-" + std::to_string(i) + ":0");
  std::vector<int> cluster_starts;
  int lone = groups > 0 ? n / 100 : 0;
  int start = 0;
  while (start < n - lone) {
    int size = std::min(2 + below(19), n - lone - start);
    int group = groups > 0 ? static_cast<int>(cluster_starts.size()) % groups : 0;
    for (int i = start; i < start + size; ++i) {
      if (i > start) e.edges.emplace_back(e.nodes[i - 1], e.nodes[i], "email", 100);
      for (int j = i + 1; j < start + size; ++j) {
        if (below(10) < 6) {
          e.edges.emplace_back(e.nodes[i], e.nodes[j], "name",
                               static_cast<uint8_t>(70 + below(31)));
        }
      }
      if (i > start && below(20) == 0) e.duplicates.emplace_back(e.nodes[start], e.nodes[i]);
    }
    // Link to an earlier cluster of the same part.
    for (int back = static_cast<int>(cluster_starts.size()) - 1; back >= 0; --back) {
      int other_group = groups > 0 ? back % groups : 0;
      if (other_group != group) continue;
      e.edges.emplace_back(e.nodes[cluster_starts[back]], e.nodes[start], "phone", 80);
      break;
    }
    cluster_starts.push_back(start);
    start += size;
  }
  return e;
}

std::shared_ptr<Graph> Build(const Entity& e) {
  auto g = graph::cbgc::NewGraph();
  g->AddNodes(e.nodes);
  for (const auto& [a, b, rule, score] : e.edges) g->AddEdge(a, b, rule, score);
  for (const auto& [o, d] : e.duplicates) g->AddDuplicate(o, d, "");
  g->Compress();
  return g;
}

void BM_Build(benchmark::State& state) {
  Entity e = MakeEntity(static_cast<int>(state.range(0)), "");
  for (auto _ : state) benchmark::DoNotOptimize(Build(e));
  state.counters["edges"] = static_cast<double>(e.edges.size());
}

void BM_Merge(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto a = Build(MakeEntity(n / 2, "a-"));
  auto b = Build(MakeEntity(n / 2, "b-"));
  for (auto _ : state) {
    auto target = graph::cbgc::NewGraph();
    target->Merge(*a);
    target->Merge(*b);
    benchmark::DoNotOptimize(target->Compress());
  }
}

void BM_Split(benchmark::State& state) {
  // Four large parts plus 1% lone records, as when records leave a large entity.
  auto source = Build(MakeEntity(static_cast<int>(state.range(0)), "", 4));
  size_t parts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = graph::cbgc::NewGraph();
    g->Merge(*source);
    state.ResumeTiming();
    parts = g->Split().size();
  }
  state.counters["parts"] = static_cast<double>(parts);
}

void BM_JsonCompressed(benchmark::State& state) {
  auto g = Build(MakeEntity(static_cast<int>(state.range(0)), ""));
  size_t bytes = 0;
  for (auto _ : state) {
    platform::json::Writer w;
    g->MarshalJSONTo(w);
    bytes = w.str().size();
    auto back = graph::cbgc::NewGraph();
    graph::Decoder in(w.str());
    back->UnmarshalJSONFrom(in);
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_JsonEdgeList(benchmark::State& state) {
  // The edge-list form holds graphs without cliques.
  Entity e = MakeEntity(static_cast<int>(state.range(0)), "");
  auto g = graph::elist::NewGraph();
  g->AddNodes(e.nodes);
  for (const auto& [a, b, rule, score] : e.edges) g->AddEdge(a, b, rule, score);
  for (const auto& [o, d] : e.duplicates) g->AddDuplicate(o, d, "");
  size_t bytes = 0;
  for (auto _ : state) {
    platform::json::Writer w;
    g->MarshalJSONTo(w);
    bytes = w.str().size();
    auto back = graph::elist::NewGraph();
    graph::Decoder in(w.str());
    back->UnmarshalJSONFrom(in);
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Build)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCompressed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonEdgeList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
