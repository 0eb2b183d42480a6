// Similarity measures and phonetic encoders on name-length inputs.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "edlib/edlib.h"
#include "phonetics/diacrit/diacrit.h"
#include "phonetics/phonetics.h"

namespace {

const std::vector<std::pair<std::string, std::string>>& NamePairs() {
  static const auto* const kPairs = new std::vector<std::pair<std::string, std::string>>{
      {"Jonathan", "Johnathan"},
      {"M\xC3\xBCller", "Mueller"},
      {"Christina Schmidt", "Kristina Schmitt"},
      {"Katharina", "Catherina"},
      {"Abdul Rahman", "Abdurrahman"},
      {"Zo\xC3\xAB", "Zoe"},
      {"Wojciechowski", "Wojciechowsky"},
      {"Lee", "Li"},
  };
  return *kPairs;
}

const std::vector<std::string>& Names() {
  static const auto* const kNames = new std::vector<std::string>{
      "Jonathan",      "M\xC3\xBCller", "Christina",  "Schmidt",  "Katharina",
      "Wojciechowski", "Lee",           "Zo\xC3\xAB", "Philippe", "Hern\xC3\xA1ndez"};
  return *kNames;
}

void BM_StringsSimilarity(benchmark::State& state) {
  const auto algo = static_cast<edlib::Algorithm>(state.range(0));
  const auto& pairs = NamePairs();
  for (auto _ : state) {
    for (const auto& [a, b] : pairs) {
      // Hamming fails on names of different lengths; the failure is part of what it costs.
      try {
        benchmark::DoNotOptimize(edlib::StringsSimilarity(a, b, algo));
      } catch (...) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}
BENCHMARK(BM_StringsSimilarity)->DenseRange(0, 10)->ArgName("algo");

// Long texts (a few hundred characters, as addresses and company names joined into one value
// can be) show the cost of the per-character bookkeeping rather than the call overhead.
void BM_JaroLong(benchmark::State& state) {
  std::string a;
  std::string b;
  for (int i = 0; i < 40; ++i) {
    a += "main street ";
    b += (i % 3 == 0) ? "mian streat " : "main street ";
  }
  const auto algo = static_cast<edlib::Algorithm>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(edlib::StringsSimilarity(a, b, algo));
}
BENCHMARK(BM_JaroLong)
    ->Arg(static_cast<int64_t>(edlib::Algorithm::kJaro))
    ->Arg(static_cast<int64_t>(edlib::Algorithm::kJaroWinkler))
    ->ArgName("algo");

template <std::string (*Encode)(std::string_view)>
void BM_Encode(benchmark::State& state) {
  const auto& names = Names();
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(Encode(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK_TEMPLATE(BM_Encode, phonetics::EncodeCologne)->Name("BM_EncodeCologne");
BENCHMARK_TEMPLATE(BM_Encode, phonetics::EncodeMetaphone)->Name("BM_EncodeMetaphone");
BENCHMARK_TEMPLATE(BM_Encode, phonetics::EncodeSoundex)->Name("BM_EncodeSoundex");
BENCHMARK_TEMPLATE(BM_Encode, phonetics::diacrit::Normalize)->Name("BM_Normalize");

}  // namespace

BENCHMARK_MAIN();
