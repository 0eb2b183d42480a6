#include "core/pkg/client/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "platform/uuid/uuid.h"

namespace core::client {
namespace {

using ::testing::ElementsAre;

std::string FaultOf(const std::vector<StoreOption>& options) {
  try {
    NewStore(options);
  } catch (const platform::errors::Error& err) {
    return err.Text();
  }
  return "";
}

ozt::RuleSet Set(ozt::RuleSetType type) {
  static const auto resolvers = std::make_shared<const ozt::Resolvers>();
  return ozt::NewRuleSet(ozt::NewUntypedRuleSet({}, resolvers), type);
}

// An engine whose tables hold the given groups per type; each group's rule set is a distinct
// object, so a test can tell which one a store picked.
std::shared_ptr<const ozt::Engine> EngineWith(
    const std::map<ozt::RuleSetType, std::vector<std::string>>& groups,
    const std::vector<std::string>& absent_dedup = {}) {
  ozt::RuleSetTable table;
  for (ozt::RuleSetType type : ozt::kRuleSetTypes) table[type];
  for (const auto& [type, names] : groups) {
    for (const auto& name : names) table[type][name] = Set(type);
  }
  for (const auto& name : absent_dedup) table[ozt::RuleSetDeduplicate][name] = ozt::RuleSet();
  return std::make_shared<ozt::Engine>(
      std::move(table), ozt::config::score::Scores{},
      std::map<std::string, std::shared_ptr<const ozt::matcher::Matcher>>{}, nullptr);
}

bool Same(const ozt::RuleSet& a, const ozt::RuleSet& b) {
  return !a.IsAbsent() && !b.IsAbsent() && &a.Rules() == &b.Rules();
}

TEST(StoreTest, NewStoreIsEmptyWithItsOwnLock) {
  auto a = NewStore();
  auto b = NewStore();
  ASSERT_TRUE(a->Dependencies);
  EXPECT_FALSE((*a)->EntityRepo);
  EXPECT_TRUE(platform::uuid::IsCanonical(a->Lock));
  EXPECT_EQ(a->Lock.size(), 36u);
  EXPECT_NE(a->Lock, b->Lock);
  EXPECT_TRUE(a->LockedEntities.AsSlice().empty());
  EXPECT_TRUE(a->SearchRuleSet.IsAbsent());
  EXPECT_TRUE(a->MutationRuleSetGroups.empty());
}

TEST(StoreTest, DependencyOptionsAndSharedBundle) {
  auto storage = std::make_shared<MemoryEntityStorageRepo>();
  auto first = std::make_shared<MemoryEntityRepo>();
  auto second = std::make_shared<MemoryEntityRepo>();
  auto base =
      NewStore({WithEntityRepo(first), WithEntityStorageRepo(storage),
                WithOptions({WithEntityRepo(second)}), WithFeatures({.EntityEdges = true})});
  EXPECT_EQ((*base)->EntityRepo, second);  // a later option overwrites an earlier one
  EXPECT_EQ((*base)->EntityLoader.get(), storage.get());
  EXPECT_EQ((*base)->EntitySaver.get(), storage.get());
  EXPECT_EQ((*base)->EntityDeleter.get(), storage.get());
  EXPECT_EQ(base->Features.EntityEdges, true);

  auto derived = NewStore({WithBaseStore(*base)});
  auto records = std::make_shared<MemoryRecordRepo>();
  (*base)->RecordRepo = records;  // set on the base after the derived store was built
  EXPECT_EQ((*derived)->RecordRepo, records);
  EXPECT_NE(derived->Lock, base->Lock);
  EXPECT_FALSE(derived->Features.EntityEdges);

  auto cleared = NewStore({WithEntityStorageRepo(storage), WithEntityStorageRepo(nullptr)});
  EXPECT_FALSE((*cleared)->EntityLoader);
  EXPECT_FALSE((*cleared)->EntitySaver);
  EXPECT_FALSE((*cleared)->EntityDeleter);
}

TEST(StoreTest, RuleSetOptionsPickTheEngineGroups) {
  auto engine = EngineWith({{ozt::RuleSetSearch, {"default", "names"}},
                            {ozt::RuleSetConsistency, {"default"}},
                            {ozt::RuleSetIndex, {"", "g"}},
                            {ozt::RuleSetLink, {"", "g"}},
                            {ozt::RuleSetDeduplicate, {""}}},
                           {"g"});
  const ozt::RuleSetTable& t = engine->RuleSets();
  auto s = NewStore(
      {WithOZTEngine(engine), WithSearchRules(""), WithMutatorRules(), WithConsistencyRules()});
  EXPECT_TRUE(Same(s->SearchRuleSet, t.at(ozt::RuleSetSearch).at("default")));
  EXPECT_TRUE(Same(s->ConsistencyRuleSet, t.at(ozt::RuleSetConsistency).at("default")));
  ASSERT_EQ(s->MutationRuleSetGroups.size(), 2u);
  const RuleSetGroup& g = s->MutationRuleSetGroups.at("g");
  EXPECT_TRUE(Same(g.Index, t.at(ozt::RuleSetIndex).at("g")));
  EXPECT_TRUE(Same(g.Link, t.at(ozt::RuleSetLink).at("g")));
  EXPECT_TRUE(g.Dedup.IsAbsent());
  EXPECT_FALSE(s->MutationRuleSetGroups.at("").Dedup.IsAbsent());

  auto named = NewStore({WithBaseStore(*s), WithSearchRules("names")});
  EXPECT_TRUE(Same(named->SearchRuleSet, t.at(ozt::RuleSetSearch).at("names")));
  EXPECT_EQ(named->MutationRuleSetGroups.size(), 2u);  // copied from the base

  auto no_consistency = NewStore(
      {WithOZTEngine(EngineWith({{ozt::RuleSetSearch, {"default"}}})), WithConsistencyRules()});
  EXPECT_TRUE(no_consistency->ConsistencyRuleSet.IsAbsent());
}

TEST(StoreTest, OptionFaults) {
  struct Case {
    std::vector<StoreOption> options;
    std::string fault;
  };
  auto search = EngineWith({{ozt::RuleSetSearch, {"default"}}});
  const Case cases[] = {
      {{WithOZTEngine(EngineWith({})), WithSearchRules("")},
       "expected configuration for SearchRuleSetIDs"},
      {{WithOZTEngine(search), WithSearchRules("other")},
       "missing default search rule set configuration in SearchRuleSetIDs"},
      {{WithOZTEngine(EngineWith({{ozt::RuleSetSearch, {"x"}}})), WithSearchRules("")},
       "missing default search rule set configuration in SearchRuleSetIDs"},
      {{WithOZTEngine(search), WithMutatorRules()},
       "expected configuration for mutationRuleSetGroups"},
      {{WithOZTEngine(EngineWith({{ozt::RuleSetIndex, {"g"}}, {ozt::RuleSetDeduplicate, {"g"}}})),
        WithMutatorRules()},
       "missing link rule set configuration in mutationRuleSetGroups"},
      {{WithOZTEngine(EngineWith({{ozt::RuleSetIndex, {"g"}}, {ozt::RuleSetLink, {"g"}}})),
        WithMutatorRules()},
       "missing deduplicate rule set configuration in mutationRuleSetGroups"},
      {{WithSearchRules("")}, "no matching engine configured: rule sets need an engine first"},
  };
  for (const Case& c : cases) EXPECT_EQ(FaultOf(c.options), c.fault);
}

TEST(EntityCacheTest, OneEntityPerID) {
  EntityCache cache;
  int calls = 0;
  auto make = [&] {
    ++calls;
    return std::make_shared<model::Entity>(model::Entity{.ID = "e1"});
  };
  auto a = cache.LoadOrStore("e1", make);
  auto b = cache.LoadOrStore("e1", make);
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(cache.LoadOrStore("e2", make), a);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace core::client
