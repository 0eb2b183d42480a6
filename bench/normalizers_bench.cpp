// The company-name split on names of growing length: the bounded loops of the legal-form library
// against the literal split that builds every concatenation, and keyword parts taken off in a loop.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "company-legal-form/clean.h"
#include "company-legal-form/legalforms.h"
#include "name-translit/namestranslit.h"
#include "ozt/transformer/normalizecompany/normalizecompany.h"
#include "platform/utf8/space.h"

namespace {

// n words of a company name: plain words, punctuation words and a legal form in the middle.
std::string CompanyName(int64_t n) {
  const std::vector<std::string> words = {"Acme", "Widgets", "&", "Sons", "Trading", "-", "Nord"};
  std::string name;
  for (int64_t i = 0; i < n; ++i) {
    if (i == n / 2) name += "GmbH ";
    name += words[static_cast<size_t>(i) % words.size()] + " ";
  }
  return name;
}

// Every run s..e concatenated anew and tested, as the split reads when written out.
legalform::Split LiteralStripMiddle(const legalform::LegalForms& forms, std::string_view full) {
  auto words = platform::utf8::Fields(full);
  auto join = [&](size_t b, size_t e) {
    std::string out;
    for (size_t i = b; i < e; ++i) {
      if (i > b) out += ' ';
      out += words[i];
    }
    return out;
  };
  for (size_t e = words.size(); e-- > 1;) {
    size_t best = 0;
    for (size_t s = e; s >= 1; --s) {
      std::string candidate;
      for (size_t j = s; j <= e; ++j) candidate += legalform::internal::WordKey(words[j]);
      if (forms.Contains(candidate)) best = s;
    }
    if (best == 0) continue;
    std::string text = join(best, e + 1);
    if (text.size() > 1) return {join(0, best), text, join(e + 1, words.size())};
  }
  return {join(0, words.size()), "", ""};
}

void BM_StripMiddle(benchmark::State& state) {
  const std::string name = CompanyName(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(legalform::Default().StripMiddle(name));
}
BENCHMARK(BM_StripMiddle)->RangeMultiplier(4)->Range(4, 256)->ArgName("words");

void BM_StripMiddleLiteral(benchmark::State& state) {
  const std::string name = CompanyName(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(LiteralStripMiddle(legalform::Default(), name));
}
BENCHMARK(BM_StripMiddleLiteral)->RangeMultiplier(4)->Range(4, 256)->ArgName("words");

void BM_Strip(benchmark::State& state) {
  const std::string name = CompanyName(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(legalform::Default().Strip(name));
}
BENCHMARK(BM_Strip)->RangeMultiplier(4)->Range(4, 256)->ArgName("words");

void BM_CompanyKeywords(benchmark::State& state) {
  std::string value = "Acme Widgets Ltd";
  for (int64_t i = 0; i < state.range(0); ++i) value += " c/o Beta";
  const std::string country = "UK";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ozt::transformer::normalizecompany::ProcessValue(value, &country, false));
  }
}
BENCHMARK(BM_CompanyKeywords)->RangeMultiplier(4)->Range(1, 1024)->ArgName("keywords");

// Agency words without a legal form before them: each one is tried and given up, and the text
// before it split again.
void BM_CompanyAgencyWords(benchmark::State& state) {
  std::string value = "Acme Widgets";
  for (int64_t i = 0; i < state.range(0); ++i) value += " by Beta";
  const std::string country = "UK";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ozt::transformer::normalizecompany::ProcessValue(value, &country, false));
  }
}
BENCHMARK(BM_CompanyAgencyWords)->RangeMultiplier(4)->Range(1, 1024)->ArgName("words");

void BM_PersonName(benchmark::State& state) {
  const auto normalizer = namestranslit::NewNormalizer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(normalizer.Normalize("Prof. Dr. Anna Maria Müller-Weber"));
  }
}
BENCHMARK(BM_PersonName);

}  // namespace

BENCHMARK_MAIN();
