/*
 * Checks how options build a store: defaults, overwriting order, the bundle shared with derived
 * stores, the choice of rule sets from an engine, and the texts of the errors thrown. EngineWith
 * builds engines holding only the named groups, Same tells whether a store holds exactly the
 * engine's set, and FaultOf turns a failed construction into its text. The last test covers the
 * entity cache, which creates an entity once per ID.
 */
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

// Returns the text of the Error that stops NewStore, or an empty string when the store is built.
// Exceptions of other types are not caught and fail the test.
std::string FaultOf(const std::vector<StoreOption>& options) {
  try {
    NewStore(options);
  } catch (const platform::errors::Error& err) {
    return err.Text();
  }
  return "";
}

// Makes a rule set without rules. The resolvers are created on the first call and shared by all
// later ones; the set itself is new each time.
ozt::RuleSet Set(ozt::RuleSetType type) {
  static const auto kResolvers = std::make_shared<const ozt::Resolvers>();
  return ozt::NewRuleSet(ozt::NewUntypedRuleSet({}, kResolvers), type);
}

// An engine whose tables hold the given groups per type; each group's rule set is a distinct
// object, so a test can tell which one a store picked.
std::shared_ptr<const ozt::Engine> EngineWith(
    const std::map<ozt::RuleSetType, std::vector<std::string>>& groups,
    const std::vector<std::string>& absent_dedup = {}) {
  ozt::RuleSetTable table;
  // Indexing alone inserts an empty group map, so the table has a key for each listed type even
  // when no group is given, as with EngineWith({}).
  for (ozt::RuleSetType type : ozt::kRuleSetTypes) table[type];
  for (const auto& [type, names] : groups) {
    for (const auto& name : names) table[type][name] = Set(type);
  }
  // Stores the name with an absent rule set, which is not the same as leaving the name out:
  // WithMutatorRules accepts the first and throws on the second.
  for (const auto& name : absent_dedup) table[ozt::RuleSetDeduplicate][name] = ozt::RuleSet();
  return std::make_shared<ozt::Engine>(
      std::move(table), ozt::config::score::Scores{},
      std::map<std::string, std::shared_ptr<const ozt::matcher::Matcher>>{}, nullptr);
}

// Compares the address of the rules, not their content, as the sets made here are all empty and
// would look equal. An absent set on either side gives false, so two missing sets never pass as a
// match.
bool Same(const ozt::RuleSet& a, const ozt::RuleSet& b) {
  return !a.IsAbsent() && !b.IsAbsent() && &a.Rules() == &b.Rules();
}

TEST(StoreTest, NewStoreIsEmptyWithItsOwnLock) {
  auto a = NewStore();
  auto b = NewStore();
  ASSERT_TRUE(a->dependencies);
  EXPECT_FALSE(a->Deps().entity_repo);
  EXPECT_TRUE(platform::uuid::IsCanonical(a->lock));
  EXPECT_EQ(a->lock.size(), 36u);
  EXPECT_NE(a->lock, b->lock);
  EXPECT_TRUE(a->locked_entities.AsSlice().empty());
  EXPECT_TRUE(a->search_rule_set.IsAbsent());
  EXPECT_TRUE(a->mutation_rule_set_groups.empty());
}

TEST(StoreTest, DependencyOptionsAndSharedBundle) {
  auto storage = std::make_shared<MemoryEntityStorageRepo>();
  auto first = std::make_shared<MemoryEntityRepo>();
  auto second = std::make_shared<MemoryEntityRepo>();
  // The nested list runs in its place as the third option, so second replaces the repository set
  // by the first option.
  auto base =
      NewStore({WithEntityRepo(first), WithEntityStorageRepo(storage),
                WithOptions({WithEntityRepo(second)}), WithFeatures({.EntityEdges = true})});
  EXPECT_EQ(base->Deps().entity_repo, second);  // a later option overwrites an earlier one
  EXPECT_EQ(base->Deps().entity_loader.get(), storage.get());
  EXPECT_EQ(base->Deps().entity_saver.get(), storage.get());
  EXPECT_EQ(base->Deps().entity_deleter.get(), storage.get());
  EXPECT_EQ(base->features.EntityEdges, true);

  auto derived = NewStore({WithBaseStore(*base)});
  auto records = std::make_shared<MemoryRecordRepo>();
  base->Deps().record_repo = records;  // set on the base after the derived store was built
  // Both stores point to one bundle, so the change made through the base shows in the derived
  // store.
  EXPECT_EQ(derived->Deps().record_repo, records);
  // The lock and the features are not inherited: the derived store has its own lock ID, and
  // EntityEdges is off although the base turned it on.
  EXPECT_NE(derived->lock, base->lock);
  EXPECT_FALSE(derived->features.EntityEdges);

  auto cleared = NewStore({WithEntityStorageRepo(storage), WithEntityStorageRepo(nullptr)});
  EXPECT_FALSE(cleared->Deps().entity_loader);
  EXPECT_FALSE(cleared->Deps().entity_saver);
  EXPECT_FALSE(cleared->Deps().entity_deleter);
}

TEST(StoreTest, RuleSetOptionsPickTheEngineGroups) {
  // Two mutation groups, the empty name and "g", have index and link sets; the deduplicate set of
  // "g" is listed but absent.
  auto engine = EngineWith({{ozt::RuleSetSearch, {"default", "names"}},
                            {ozt::RuleSetConsistency, {"default"}},
                            {ozt::RuleSetIndex, {"", "g"}},
                            {ozt::RuleSetLink, {"", "g"}},
                            {ozt::RuleSetDeduplicate, {""}}},
                           {"g"});
  const ozt::RuleSetTable& t = engine->RuleSets();
  // The engine option comes first because the three rule set options after it read the engine from
  // the bundle while they run.
  auto s = NewStore(
      {WithOZTEngine(engine), WithSearchRules(""), WithMutatorRules(), WithConsistencyRules()});
  EXPECT_TRUE(Same(s->search_rule_set, t.at(ozt::RuleSetSearch).at("default")));
  EXPECT_TRUE(Same(s->consistency_rule_set, t.at(ozt::RuleSetConsistency).at("default")));
  ASSERT_EQ(s->mutation_rule_set_groups.size(), 2u);
  const RuleSetGroup& g = s->mutation_rule_set_groups.at("g");
  EXPECT_TRUE(Same(g.Index, t.at(ozt::RuleSetIndex).at("g")));
  EXPECT_TRUE(Same(g.Link, t.at(ozt::RuleSetLink).at("g")));
  EXPECT_TRUE(g.Dedup.IsAbsent());
  EXPECT_FALSE(s->mutation_rule_set_groups.at("").Dedup.IsAbsent());

  // WithSearchRules has to follow WithBaseStore, which would otherwise overwrite the "names" set
  // with the base's "default" one. The engine it reads comes from the shared bundle.
  auto named = NewStore({WithBaseStore(*s), WithSearchRules("names")});
  EXPECT_TRUE(Same(named->search_rule_set, t.at(ozt::RuleSetSearch).at("names")));
  EXPECT_EQ(named->mutation_rule_set_groups.size(), 2u);  // copied from the base

  // Unlike the search and mutation options, WithConsistencyRules does not throw when its group is
  // missing.
  auto no_consistency = NewStore(
      {WithOZTEngine(EngineWith({{ozt::RuleSetSearch, {"default"}}})), WithConsistencyRules()});
  EXPECT_TRUE(no_consistency->consistency_rule_set.IsAbsent());
}

TEST(StoreTest, OptionFaults) {
  struct Case {
    std::vector<StoreOption> options;
    std::string fault;
  };
  auto search = EngineWith({{ozt::RuleSetSearch, {"default"}}});
  // Each case removes one thing the option needs. An engine holding only the search group "x"
  // fails for the empty name, since that stands for "default". A group "g" with index and
  // deduplicate sets fails on the link set, and one with index and link sets fails on the
  // deduplicate set. The last case has no engine at all.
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
  // An option list that wrongly succeeds gives an empty text, which matches none of the expected
  // faults.
  for (const Case& c : cases) EXPECT_EQ(FaultOf(c.options), c.fault);
}

TEST(EntityCacheTest, OneEntityPerID) {
  EntityCache cache;
  int calls = 0;
  // Counts its calls, which shows whether the cache used a stored entity or asked for a new one.
  auto make = [&] {
    ++calls;
    return std::make_shared<model::Entity>(model::Entity{.ID = "e1"});
  };
  auto a = cache.LoadOrStore("e1", make);
  auto b = cache.LoadOrStore("e1", make);
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls, 1);
  // The factory returns an entity with ID "e1" here too; the cache goes by the key it is given, so
  // "e2" gets its own entity and calls rises from 1 to 2.
  EXPECT_NE(cache.LoadOrStore("e2", make), a);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace core::client
