// Cost per value of the token matcher: Index of one value (word tokenizer, the default
// "combinations" index strategy with one token per key) and Matches of one pair of values under
// each matcher strategy, for name-length and address-length values; and the combined form at its
// bound (200 tokens, three per key).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/exact/exact.h"
#include "ozt/comparer/similarity/similarity.h"
#include "ozt/context/context.h"
#include "ozt/matcher/token/index_strategy.h"
#include "ozt/matcher/token/token.h"
#include "ozt/tokenizer/word/word.h"
#include "platform/log/log.h"

namespace {

using Json = platform::json::Json;
namespace token = ozt::matcher::token;

// Name length and address length, each with a slightly different partner for matching.
const std::pair<std::string, std::string> kValues[] = {
    {"anna maria meyer", "maria anna meier"},
    {"twenty-first main street north apartment 12 springfield",
     "twenty-first main st north apt 12 springfeld"},
};

std::shared_ptr<const ozt::comparer::Comparer> Comparer(const std::string& id) {
  if (id == "exact") return ozt::comparer::exact::NewComparer();
  return ozt::comparer::similarity::NewComparer(
      ozt::config::Attributes(Json{{"algorithm", "jaroWinkler"}, {"threshold", 0.85}}),
      ozt::debug::ComparerNone());
}

// A token-frequency list with a few common address and name tokens.
ozt::config::RefListProvider Lists() {
  const Json list = {{"id", "weights"},
                     {"meta",
                      {{"header",
                        {{{"type", "token"}},
                         {{"type", "tokenfrequencyweight"}, {"attributes", {{"max", 10}}}}}}}},
                     {"rows", Json::array({Json::array({"main", 1}), Json::array({"street", 1}),
                                           Json::array({"north", 3}), Json::array({"anna", 4})})}};
  return ozt::config::CreateRefListProvider(platform::context::Context::Background(),
                                            {ozt::config::DecodeReferenceListConfig(list)},
                                            nullptr);
}

std::shared_ptr<token::Matcher> Matcher(const std::string& comparer, Json attributes) {
  attributes["resolverID"] = "v";
  attributes["tokenizerID"] = "word";
  attributes["comparerID"] = comparer;
  return token::NewMatcher(
      [](const std::string& id) { return ozt::resolver::Resolver(id, nullptr, ""); },
      [](const std::string&) { return ozt::tokenizer::word::NewTokenizer(); }, Comparer, Lists(),
      ozt::config::Attributes(attributes), "bench");
}

const char* const kStrategies[] = {"minimum", "ordered", "overlap", "ratio", "weighted"};

Json StrategyAttributes(const std::string& strategy) {
  if (strategy == "minimum") return {{"strategy", strategy}, {"min", 2}};
  if (strategy == "overlap") {
    return {{"strategy", strategy},
            {"maxAdditionalTokens", 2},
            {"maxProcessableTokens", 8},
            {"mode", "atLeastOneCommon"},
            {"removeDuplicateTokens", true}};
  }
  if (strategy == "ratio") return {{"strategy", strategy}, {"ratio", 0.3}};
  if (strategy == "weighted") {
    return {{"strategy", strategy}, {"threshold", 0.5}, {"referenceListID", "weights"}};
  }
  return {{"strategy", strategy}};
}

// range(0): 0 name, 1 address; range(1): 0 exact, 1 similarity (shingle keys).
void BM_TokenIndex(benchmark::State& state) {
  const auto m = Matcher(state.range(1) == 0 ? "exact" : "similarity",
                         {{"strategy", "ratio"}, {"ratio", 0.5}});
  const ozt::resolver::Values values = {{"v", kValues[state.range(0)].first}};
  const auto ctx = ozt::context::WithRuleSetType(platform::context::Context::Background(), "index");
  for (auto _ : state) benchmark::DoNotOptimize(m->Index(ctx, values));
  state.SetLabel(fmt::format("{} {}", state.range(0) == 0 ? "name" : "address",
                             state.range(1) == 0 ? "exact" : "similarity"));
}
BENCHMARK(BM_TokenIndex)->ArgsProduct({{0, 1}, {0, 1}});

// range(0): 0 name, 1 address; range(1): the strategy of kStrategies.
void BM_TokenMatch(benchmark::State& state) {
  const std::string strategy = kStrategies[state.range(1)];
  const auto m = Matcher("similarity", StrategyAttributes(strategy));
  const std::vector<std::string> parts1 = {kValues[state.range(0)].first};
  const std::vector<std::string> parts2 = {kValues[state.range(0)].second};
  for (auto _ : state) benchmark::DoNotOptimize(m->Matches(parts1, parts2));
  state.SetLabel(fmt::format("{} {}", state.range(0) == 0 ? "name" : "address", strategy));
}
BENCHMARK(BM_TokenMatch)->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}});

// 200 distinct tokens, three per key: 9880 combinations of the first 40 tokens.
void BM_CombinationsAtTheBound(benchmark::State& state) {
  platform::log::SetMinLevel(platform::log::Level::kError);  // the bound's warning each time
  const token::CombinationsIndexStrategy strategy(3, 1, "bench");
  const auto exact = ozt::comparer::exact::NewComparer();
  std::vector<std::string> tokens;
  for (int i = 0; i < 200; ++i) tokens.push_back(fmt::format("t{:03}", i));
  const auto ctx = platform::context::Context::Background();
  for (auto _ : state) benchmark::DoNotOptimize(strategy.Index(ctx, *exact, tokens, "v", {}));
}
BENCHMARK(BM_CombinationsAtTheBound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
