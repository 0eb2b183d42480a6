/*
 * Exercises the finders against in-memory repositories and an engine loaded from test rules. A
 * fixture seeds entity rows, record rows and index entries that belong together, and each
 * operation gets its own store derived from one base store, so operations share data but neither
 * cached entities nor lock IDs. The tests cover hits, paging, scoring, options, look-ups by ID,
 * locking with conflicts, stale rows, duplicates and matching two inputs directly. Several tests
 * break the seeded data on purpose, by removing an entity or adding a lone index entry, to reach
 * states that seeding alone does not produce.
 */
#include "core/internal/pkg/find/find.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "core/internal/pkg/cache/decay/cache.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/e/e.h"
#include "core/pkg/model/header.h"
#include "ozt/engine.h"
#include "platform/errors/errors.h"
#include "plugin-api/record_id.h"

namespace core::find {
namespace {

using platform::errors::Error;
using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
namespace dispatcher = plugin_api::dispatcher;

Context Ctx() { return Context::Background(); }

// The path is relative, so the tests must run in a directory that holds testdata. A missing file
// is reported by the expectation, but the engine is still built from the bad stream.
std::shared_ptr<const ozt::Engine> LoadEngine() {
  std::ifstream in("testdata/rules.json");
  EXPECT_TRUE(in.good());
  return ozt::NewEngine(Ctx(), in);
}

// Counts the rows the entity repository hands out, to show what a search loads.
class CountingEntityRepo final : public client::MemoryEntityRepo {
 public:
  std::vector<model::EntityEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override {
    auto rows = client::MemoryEntityRepo::FindAllBy(ctx, ids);
    // Counts rows returned, not IDs asked, so unknown IDs add nothing. Direct calls from a test
    // count as well, which is why tests reset the counter just before what they measure.
    rows_loaded += rows.size();
    return rows;
  }
  std::atomic<size_t> rows_loaded = 0;
};

// Version 0 stands for a record without a version in its reference.
struct SeedRecord {
  std::string id;
  Json data;
  int64_t version = 0;
};

class FindTest : public ::testing::Test {
 protected:
  FindTest() {
    // The base store is made in the constructor body because the repositories and the engine are
    // member initialisers declared before base_ and must exist first. The test keeps its own
    // pointers to them, to seed data and look at rows behind the finders' backs.
    base_ =
        client::NewStore({client::WithEntityRepo(entities_), client::WithRecordRepo(records_),
                          client::WithIndexRepo(index_), client::WithEntityStorageRepo(storage_),
                          client::WithOZTEngine(engine_), client::WithMutatorRules(),
                          client::WithSearchRules("default")});
  }

  // An entity row with its record rows and the records' index entries, as assembly leaves them.
  void Seed(const std::string& entity_id, const std::vector<SeedRecord>& records,
            int64_t record_count = -1, const std::string& created = "2024-01-01T00:00:00Z") {
    // A negative record_count means "as many as given"; another value lets the row claim a count
    // that differs from its record rows. The empty Lock leaves the entity free to be locked.
    entities_->Create(Ctx(), {.ID = entity_id,
                              .S3Key = "files/" + entity_id,
                              .RecordCount = record_count < 0 ? static_cast<int64_t>(records.size())
                                                              : record_count,
                              .Created = created,
                              .Updated = created,
                              .Lock = ""});
    for (const SeedRecord& r : records) {
      records_->Create(Ctx(), {.ID = r.id,
                               .Version = r.version,
                               .Location = entity_id,
                               .Created = created,
                               .Updated = created});
      // The row above keeps ID and version apart, while the index gets the joined reference: r2
      // with version 2 is indexed as "r2:2". A search therefore has to strip the version before it
      // can find the row.
      ozt::JsonInput input(plugin_api::NewRecordID(r.id, r.version), r.data);
      for (const auto& [key, values] : IndexSet().Index(Ctx(), input).AsStrings()) {
        index_->Create(Ctx(), key, values);
      }
    }
  }

  // Seeding indexes with the Index rules of the "default" group, so searches can only hit what
  // these rules produce; at() throws if the group is missing from the base store.
  const ozt::RuleSet& IndexSet() { return base_->mutation_rule_set_groups.at("default").Index; }

  // A per-operation store, as every search or run makes one.
  std::shared_ptr<client::Store> Op() { return client::NewStore({client::WithBaseStore(*base_)}); }

  static Json Name(const std::string& name) { return {{"name", name}}; }

  std::shared_ptr<const ozt::Engine> engine_ = LoadEngine();
  std::shared_ptr<CountingEntityRepo> entities_ = std::make_shared<CountingEntityRepo>();
  std::shared_ptr<client::MemoryRecordRepo> records_ = std::make_shared<client::MemoryRecordRepo>();
  std::shared_ptr<client::MemoryIndexRepo> index_ = std::make_shared<client::MemoryIndexRepo>();
  std::shared_ptr<client::MemoryEntityStorageRepo> storage_ =
      std::make_shared<client::MemoryEntityStorageRepo>();
  std::shared_ptr<client::Store> base_;
};

std::vector<std::string> IDs(const model::EntityList& entities) { return entities.IDs(); }

// The thrown error, for checking type, text and properties.
template <typename Fn>
Error ErrorOf(Fn fn) {
  // Only platform errors are caught; another exception type escapes and fails the test by itself.
  // If nothing is thrown, the failure is recorded and an empty error returned, so the caller's
  // further checks still run.
  try {
    fn();
  } catch (const Error& err) {
    return err;
  }
  ADD_FAILURE() << "no error";
  return Error("");
}

// Covers two ways to find nothing: an input whose name matches no index entry, and a matching
// input searched with an empty rule set.
TEST_F(FindTest, SearchWithoutCandidatesFindsNothing) {
  Seed("E1", {{"r1", Name("smith")}});
  auto op = Op();
  ozt::JsonInput nobody("x", Name("jones"));
  SearchResult found = Entities(Ctx(), *op, op->search_rule_set, nobody);
  EXPECT_THAT(found.entities, IsEmpty());
  EXPECT_EQ(found.total, 0);
  EXPECT_THAT(found.hits, IsEmpty());

  ozt::JsonInput smith("x", Name("smith"));
  EXPECT_THAT(Entities(Ctx(), *op, ozt::RuleSet(), smith).entities, IsEmpty())
      << "an absent rule set finds nothing";
}

TEST_F(FindTest, HitsInOneEntityGiveThatEntityOnce) {
  // A version-2 record is indexed under its reference; its row is looked up by the bare ID.
  Seed("E1", {{"r1", Name("smith")}, {"r2", Name("smith"), 2}, {"r3", Name("jones")}});
  Seed("E2", {{"r4", Name("jones")}});
  auto op = Op();
  // Spelled with a capital on purpose: it must still hit the records stored as "smith".
  ozt::JsonInput smith("x", Name("Smith"));
  SearchResult found = Entities(Ctx(), *op, op->search_rule_set, smith);
  EXPECT_THAT(IDs(found.entities), ElementsAre("E1"));
  EXPECT_EQ(found.total, 1);
  // r1 and r2 are hit and r3 is not, though all three lie in E1. The keys keep the version, so r2
  // appears as "r2:2".
  EXPECT_EQ(found.hits, (ozt::Hits{{"r1", {{"byName", 100}}}, {"r2:2", {{"byName", 100}}}}));

  // The entity is made from its row, with its file attached and nothing read yet.
  const model::Entity& e1 = *found.entities.front();
  EXPECT_EQ(e1.S3Key, "files/E1");
  EXPECT_EQ(e1.OldS3Key, "files/E1");
  EXPECT_EQ(e1.Header->Created, "2024-01-01T00:00:00Z");
  EXPECT_EQ(e1.Header->NodeCount(), 0u);
  EXPECT_TRUE(e1.Records.empty());
  ASSERT_TRUE(e1.File);
  EXPECT_EQ(e1.HitScore, 0) << "no hit score asked for";

  // One operation sees one object per entity.
  EXPECT_EQ(EntitiesByIDs(Ctx(), *op, {"E1"}).front(), found.entities.front());
  // A second store has its own entity cache, so the same ID gives a different object there.
  EXPECT_NE(EntitiesByIDs(Ctx(), *Op(), {"E1"}).front(), found.entities.front());
}

TEST_F(FindTest, EntityFileIsTheRowsFileAndClosesWithTheStore) {
  // The header written to storage names r1, so reading it back through the entity proves that File
  // points at the row's S3Key and not merely that some file is attached.
  auto header = model::NewEntityHeader();
  header->AddNodes({"r1"});
  {
    auto writer = storage_->NewWriter(Ctx(), "files/E1");
    platform::json::Writer w;
    header->MarshalJSONTo(w);
    // The header is one line of JSON, ended by a newline; no record lines follow it in this file.
    std::string line = w.Take() + "\n";
    writer->Write(line);
    writer->Close();
  }
  Seed("E1", {{"r1", Name("smith")}});
  auto op = Op();
  auto entity = EntitiesByRecordIDs(Ctx(), *op, {"r1"}).front();
  auto [ctx, cancel] = platform::context::WithTimeout(Ctx(), std::chrono::seconds(5));
  // This is the first real read. The finder only attached the file, so the context that bounds the
  // read is the one given here, not the one of the search.
  EXPECT_THAT(entity->File->Header(ctx)->Nodes(), ElementsAre("r1"));
  // Closing goes through the store's registry, where the finder registered the file; the test
  // itself never closes the entity's file.
  op->closer_registry.Close();
  cancel();
}

class PagingTest : public FindTest {
 protected:
  PagingTest() {
    // 25 entities e01..e25, one "smith" record each, seeded in reverse order.
    for (int i = 25; i >= 1; --i) {
      // The padding makes text order equal number order: without it "e10" would sort before "e2".
      // Seeding from 25 down to 1 keeps insertion order from passing for sorted order.
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      Seed("e" + n, {{"r" + n, Name("smith")}});
    }
  }
  // Both ends are included, so Range(21, 25) gives five IDs, padded the same way as the seeded
  // ones.
  static std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back((i < 10 ? "e0" : "e") + std::to_string(i));
    return ids;
  }
};

TEST_F(PagingTest, PagesByEntityID) {
  struct Case {
    std::string name;
    std::vector<Option> options;
    std::vector<std::string> want;
  };
  // Page 3 of the default size begins at e21, so two pages of 10 were skipped. Pages past the end,
  // zero or negative values give an empty page, not an error. The INT64_MAX case guards the offset
  // arithmetic, since page times size does not fit in 64 bits. A size without a page cuts nothing.
  const std::vector<Case> cases = {
      {"page 3 of the default size", {WithSort(std::nullopt), WithPage(3)}, Range(21, 25)},
      {"page 1 of 4", {WithSort(std::nullopt), WithPage(1), WithPageSize(4)}, Range(1, 4)},
      {"past the end", {WithSort(std::nullopt), WithPage(4)}, {}},
      {"page 0", {WithSort(std::nullopt), WithPage(0)}, {}},
      {"negative page", {WithSort(std::nullopt), WithPage(-1)}, {}},
      {"page size 0", {WithSort(std::nullopt), WithPage(1), WithPageSize(0)}, {}},
      {"negative page size", {WithSort(std::nullopt), WithPage(1), WithPageSize(-5)}, {}},
      {"huge page", {WithSort(std::nullopt), WithPage(INT64_MAX), WithPageSize(INT64_MAX)}, {}},
      {"page size without a page", {WithSort(std::nullopt), WithPageSize(3)}, Range(1, 25)},
      {"descending",
       {WithSort(dispatcher::EntitySortCriteria{dispatcher::EntitySortField::kID,
                                                dispatcher::EntitySortDirection::kDesc}),
        WithPage(1), WithPageSize(2)},
       {"e25", "e24"}},
      {"an unknown sort field sorts by ID",
       {[](Options& o) { o.sort_field = "name"; }, WithPage(2), WithPageSize(2)},
       {"e03", "e04"}},
  };
  for (const Case& c : cases) {
    // A fresh store per case keeps entities cached by one case out of the next.
    auto op = Op();
    ozt::JsonInput smith("x", Name("smith"));
    SearchResult found = Entities(Ctx(), *op, op->search_rule_set, smith, c.options);
    EXPECT_THAT(IDs(found.entities), ElementsAreArray(c.want)) << c.name;
    // Total and hits describe the whole search, so they stay 25 even where the page is empty.
    EXPECT_EQ(found.total, 25) << c.name;
    EXPECT_EQ(found.hits.size(), 25u) << c.name;
  }
}

TEST_F(PagingTest, PagingByIDLoadsOnlyThePage) {
  auto op = Op();
  ozt::JsonInput smith("x", Name("smith"));
  // Page 2 of size 5 skips five entities and takes e06 to e10. Counting starts here to show that
  // the cut happens before entity rows are loaded.
  entities_->rows_loaded = 0;
  SearchResult found = Entities(Ctx(), *op, op->search_rule_set, smith,
                                {WithSort(std::nullopt), WithPage(2), WithPageSize(5)});
  EXPECT_THAT(IDs(found.entities), ElementsAreArray(Range(6, 10)));
  EXPECT_EQ(entities_->rows_loaded, 5u);

  // With hit scores every row is needed first.
  entities_->rows_loaded = 0;
  // A new store is used so that nothing cached by the first search takes part; the rule set can
  // come from the old one, since both derive from the same base.
  found = Entities(Ctx(), *Op(), op->search_rule_set, smith,
                   {WithSort(std::nullopt), WithHitScore(true), WithPage(2), WithPageSize(5)});
  EXPECT_THAT(IDs(found.entities), ElementsAreArray(Range(6, 10)));
  EXPECT_EQ(found.total, 25);
  // A score depends on the largest counts among all entities found, so 25 rows are loaded for a
  // page of five, even though the sort is by ID.
  EXPECT_EQ(entities_->rows_loaded, 25u);
}

TEST_F(FindTest, SortsByHitScore) {
  // Hit records per entity (of its records): A 1 of 1, B 2 of 4, C 2 of 4, D 1 of 2.
  Seed("A", {{"a1", Name("smith")}});
  // The records named "x" are not hit. They only raise the record count, which separates entities
  // with equal hits: A and D both have one.
  Seed("B", {{"b1", Name("smith")}, {"b2", Name("smith")}, {"b3", Name("x")}, {"b4", Name("x")}});
  Seed("C", {{"c1", Name("smith")}, {"c2", Name("smith")}, {"c3", Name("x")}, {"c4", Name("x")}});
  Seed("D", {{"d1", Name("smith")}, {"d2", Name("x")}});
  ozt::JsonInput smith("x", Name("smith"));
  // H = 2, R = 4.
  const double a = 0.65 * 1 / 2 + 0.25 * 1 / 4 + 0.1 * 1 / 4;
  // With h hits and r records, a score is 0.65 h/H + 0.25 r/R + 0.1 h/R, where H and R are the
  // largest h and r found. A gets 0.4125, B and C 0.95, D 0.475. Each product starts with a
  // double, so no integer division creeps in.
  const double b = 0.65 + 0.25 + 0.1 * 2 / 4;
  const double d = 0.65 * 1 / 2 + 0.25 * 2 / 4 + 0.1 * 1 / 4;

  auto op = Op();
  SearchResult found = Entities(Ctx(), *op, op->search_rule_set, smith,
                                {WithSort(dispatcher::EntitySortCriteria{
                                    dispatcher::EntitySortField::kHitScore, std::nullopt})});
  // Highest first; B and C score alike and then come in descending ID order.
  EXPECT_THAT(IDs(found.entities), ElementsAre("C", "B", "D", "A"));
  // Position 0 holds C, which is compared with B's value because both have 2 hits among 4 records.
  EXPECT_NEAR(found.entities[0]->HitScore, b, 1e-12);
  EXPECT_NEAR(found.entities[2]->HitScore, d, 1e-12);
  EXPECT_NEAR(found.entities[3]->HitScore, a, 1e-12);
  EXPECT_EQ(found.total, 4);

  // Ascending on request; a page is cut after sorting.
  found = Entities(Ctx(), *Op(), op->search_rule_set, smith,
                   {WithSort(dispatcher::EntitySortCriteria{dispatcher::EntitySortField::kHitScore,
                                                            dispatcher::EntitySortDirection::kAsc}),
                    WithPage(1), WithPageSize(3)});
  // Ascending order also turns the tie: B now comes before C. The four sort to A, D, B, C and the
  // page of three drops C, while the total still counts it.
  EXPECT_THAT(IDs(found.entities), ElementsAre("A", "D", "B"));
  EXPECT_EQ(found.total, 4);
}

TEST(FindOptionsTest, ApplyInOrder) {
  using dispatcher::EntitySortCriteria;
  using dispatcher::EntitySortDirection;
  using dispatcher::EntitySortField;
  struct Case {
    std::string name;
    std::vector<Option> options;
    std::string field;
    std::string direction;
    bool hit_score;
  };
  // Options apply one after another to the same struct. Sorting by hit score also switches scoring
  // on, and a later false cannot switch it off, since the sort would then have no scores to work
  // with. An absent flag counts as true, but absent sort criteria mean ID ascending.
  const std::vector<Case> cases = {
      {"none", {}, "", "", false},
      {"sort without criteria", {WithSort(std::nullopt)}, "id", "ASC", false},
      {"hit score sort descends by default",
       {WithSort(EntitySortCriteria{EntitySortField::kHitScore, std::nullopt})},
       "hitScore",
       "DESC",
       true},
      {"ID sort with direction",
       {WithSort(EntitySortCriteria{EntitySortField::kID, EntitySortDirection::kDesc})},
       "id",
       "DESC",
       false},
      {"absent flag switches the hit score on", {WithHitScore(std::nullopt)}, "", "", true},
      {"once on it stays on", {WithHitScore(true), WithHitScore(false)}, "", "", true},
      {"off", {WithHitScore(false)}, "", "", false},
      {"hit score sort then false",
       {WithSort(EntitySortCriteria{EntitySortField::kHitScore, std::nullopt}),
        WithHitScore(false)},
       "hitScore",
       "DESC",
       true},
  };
  for (const Case& c : cases) {
    Options o = Apply(c.options);
    EXPECT_EQ(o.sort_field, c.field) << c.name;
    EXPECT_EQ(o.sort_direction, c.direction) << c.name;
    EXPECT_EQ(o.hit_score, c.hit_score) << c.name;
  }
}

TEST_F(FindTest, LookupsByIDAndRecordID) {
  Seed("E1", {{"r1", Name("smith")}, {"r2", Name("smith")}});
  Seed("E2", {{"r3", Name("jones")}});
  auto op = Op();
  // Reset so that the next look-up alone is measured; its E1 is asked twice.
  entities_->rows_loaded = 0;
  EXPECT_THAT(IDs(EntitiesByIDs(Ctx(), *op, {"E1", "E2", "E1"})), UnorderedElementsAre("E1", "E2"));
  EXPECT_EQ(entities_->rows_loaded, 2u) << "an ID asked twice is looked up once";
  EXPECT_THAT(EntitiesByIDs(Ctx(), *op, {}), IsEmpty());
  EXPECT_THAT(IDs(EntitiesByRecordIDs(Ctx(), *op, {"r1", "r2", "r3"})),
              UnorderedElementsAre("E1", "E2"));

  struct Case {
    std::string name;
    std::function<void()> call;
    std::string text;
  };
  // One unknown ID fails the whole call, even though E1 exists. The message counts the distinct
  // IDs asked against the rows that came back: 2 and 1 for E1 and E9, 1 and 0 for r9.
  const std::vector<Case> cases = {
      {"unknown entity",
       [&] {
         EntitiesByIDs(Ctx(), *op, {"E1", "E9"});
       },
       "zembrio.invalid_items_amount: invalid amount of items returned: expected 2, but got 1, "
       "searched for [E1 E9]"},
      {"unknown record", [&] { EntitiesByRecordIDs(Ctx(), *op, {"r9"}); },
       "zembrio.invalid_items_amount: invalid amount of items returned: expected 1, but got 0, "
       "searched for [r9]"},
  };
  for (const Case& c : cases) {
    // Type and text are both checked: the type is what callers can branch on, the text shows which
    // IDs were searched.
    Error err = ErrorOf(c.call);
    EXPECT_TRUE(platform::errors::IsOfType(err, e::InvalidItemsAmount())) << c.name;
    EXPECT_EQ(err.Text(), c.text) << c.name;
  }

  // Record rows: unknown ones are left out only when asked to.
  EXPECT_EQ(LookupRecord(Ctx(), *op, {"r1", "r9"}, true).size(), 1u);
  // r1 and r2 both name E1, so three rows give two locations.
  EXPECT_THAT(UniqueLocations(LookupRecord(Ctx(), *op, {"r1", "r2", "r3"}, false)),
              UnorderedElementsAre("E1", "E2"));
}

TEST_F(FindTest, HitOnARecordWithoutRowFailsTheSearch) {
  Seed("E1", {{"r1", Name("smith")}});
  // The name search now hits r1 and "ghost" but finds only one row for two IDs. A plain search
  // treats that as an error and does not quietly leave the hit out.
  index_->Create(Ctx(), "byName:smith", {"ghost"});  // an index entry whose record row is gone
  auto op = Op();
  ozt::JsonInput smith("x", Name("smith"));
  Error err = ErrorOf([&] { Entities(Ctx(), *op, op->search_rule_set, smith); });
  EXPECT_TRUE(platform::errors::IsOfType(err, e::InvalidItemsAmount())) << err.Text();
}

// The steps build on each other: four stores act as four runs with their own lock IDs over the
// same rows, and locks are released directly in the repository between steps so that the next run
// can take them.
TEST_F(FindTest, LockingLookups) {
  Seed("E1", {{"r1", Name("smith")}});
  Seed("E2", {{"r2", Name("smith")}});
  auto first = Op();
  auto second = Op();

  // Locks are listed in the order taken. An ID without an entity (no row, or a bare row a release
  // left) names nothing that could be read: it is left out, and no row of it stays.
  entities_->ReleaseLock(Ctx(), "BARE");
  // E2 is asked twice but locked and returned once, and NEW and BARE are skipped without
  // disturbing the order of the others.
  EXPECT_THAT(IDs(*EntitiesByIDsAndLock(Ctx(), *first, {"E2", "NEW", "E2", "BARE", "E1"})),
              ElementsAre("E2", "E1"));
  EXPECT_THAT(first->locked_entities.AsSlice(), ElementsAre("E2", "E1"));
  EXPECT_THAT(entities_->FindAllBy(Ctx(), {"NEW", "BARE"}), IsEmpty());
  EXPECT_EQ(EntitiesByIDs(Ctx(), *first, {"E2"}).front()->Lock, first->lock);
  // Frees E1 in the repository only, while E2 stays locked by the first run. This sets up the next
  // step, where the second run gets E1 and then meets the lock on E2.
  entities_->ReleaseLock(Ctx(), "E1");
  EXPECT_FALSE(EntitiesByIDsAndLock(Ctx(), *first, {"E2"}).conflict())
      << "the own lock is accepted";

  // The other run stops at once on E2; the lock it took on E1 before stays taken and listed.
  client::Locking<model::EntityList> stopped = EntitiesByIDsAndLock(Ctx(), *second, {"E1", "E2"});
  ASSERT_NE(stopped.conflict(), nullptr);
  // The conflict names the entity that stopped the run and the lock ID found on it.
  EXPECT_EQ(*stopped.conflict(), (client::LockConflict{.entity_id = "E2", .holder = first->lock}));
  EXPECT_THAT(second->locked_entities.AsSlice(), ElementsAre("E1"));
  // The row itself carries the second run's lock, so what the store lists matches what is stored.
  EXPECT_EQ(entities_->FindAllBy(Ctx(), {"E1"}).front().Lock, second->lock);

  // A multi-search locks every entity it returns.
  auto third = Op();
  // Both entities are still held, E1 by the second run and E2 by the first; unless released, the
  // third run would stop with a conflict.
  entities_->ReleaseLock(Ctx(), "E1");
  entities_->ReleaseLock(Ctx(), "E2");
  ozt::JsonInput smith("x", Name("smith"));
  MultiSearchResult found =
      *EntitiesByMultiSearchAndLock(Ctx(), *third, third->search_rule_set, {&smith});
  EXPECT_THAT(IDs(found.entities), UnorderedElementsAre("E1", "E2"));
  EXPECT_THAT(third->locked_entities.AsSlice(), UnorderedElementsAre("E1", "E2"));

  // A record row that outlived its entity leads nowhere: its hits and its row go, nothing is
  // locked for it.
  Seed("E3", {{"r3", Name("smith")}});
  // Deletes only the entity row. The record row of r3 and its index entry remain, so the next
  // search still hits r3 and follows it to an entity that is gone.
  entities_->Delete(Ctx(), "E3");
  auto fourth = Op();
  entities_->ReleaseLock(Ctx(), "E1");
  entities_->ReleaseLock(Ctx(), "E2");
  // Unlike the plain search on a hit without a record row, this locking search succeeds: it drops
  // what is stale and answers with E1 and E2.
  found = *EntitiesByMultiSearchAndLock(Ctx(), *fourth, fourth->search_rule_set, {&smith});
  EXPECT_THAT(IDs(found.entities), UnorderedElementsAre("E1", "E2"));
  ASSERT_EQ(found.hit_groups.size(), 1u);
  EXPECT_THAT(found.hit_groups[0].ToHits(),
              ::testing::Not(::testing::Contains(::testing::Key("r3"))));
  EXPECT_THAT(records_->FindAllBy(Ctx(), {"r3"}), IsEmpty());
  // Trying to lock a missing entity must not leave a bare row behind.
  EXPECT_THAT(entities_->FindAllBy(Ctx(), {"E3"}), IsEmpty());
  EXPECT_THAT(fourth->locked_entities.AsSlice(), UnorderedElementsAre("E1", "E2"));
}

// Rows that named an entity a locking look-up then found gone: still naming it, they are stale and
// go; moved to an entity the caller never saw (a merge relocated them meanwhile), the caller's view
// is out of date and it must repeat its run.
TEST_F(FindTest, RowsOfAMissingEntityAreStaleUnlessTheyMoved) {
  Seed("E1", {{"r1", Name("smith")}});
  Seed("E2", {{"r2", Name("smith")}, {"r3", Name("smith")}});
  entities_->Delete(Ctx(), "E2");
  auto op = Op();
  const std::vector<std::string> ids{"r1", "r2", "r3"};
  // r3 now names E9, which is not among the known entities passed below, while r2 still names the
  // missing E2. One moved row is enough to stop the whole call.
  records_->UpdateLocation(Ctx(), "r3", "E9", "2024-01-02T00:00:00Z");
  client::Locking<std::vector<std::string>> moved =
      DropStaleRecordRows(Ctx(), *op, ids, {"E1", "E2"}, {"E1", "E2"}, {"E1"});
  ASSERT_NE(moved.conflict(), nullptr);
  // The conflict names E2, the entity that went missing, not E9, where the row went.
  EXPECT_EQ(moved.conflict()->entity_id, "E2");
  EXPECT_EQ(records_->FindAllBy(Ctx(), ids).size(), 3u);  // nothing dropped

  // Back at E2, no row names an unknown entity any more. The same call now takes r2 and r3 as
  // stale, deletes them and answers their IDs, while r1 stays because E1 was found.
  records_->UpdateLocation(Ctx(), "r3", "E2", "2024-01-02T00:00:00Z");
  EXPECT_THAT(*DropStaleRecordRows(Ctx(), *op, ids, {"E1", "E2"}, {"E1", "E2"}, {"E1"}),
              UnorderedElementsAre("r2", "r3"));
  const std::vector<model::RecordEntry> left = records_->FindAllBy(Ctx(), ids);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "r1");
}

TEST_F(FindTest, ProbablyLockedEntityFailsWithoutTouchingTheRow) {
  Seed("E1", {{"r1", Name("smith")}});
  auto counts = std::make_shared<decay::Cache>(10, std::chrono::minutes(1));
  // Two increments bring E1's count to the limit of 2 given to the locked entities cache below,
  // which is enough to call it probably locked.
  counts->Increment("E1");
  counts->Increment("E1");
  // Set on the base store before Op() is called, because the operation's store is derived from it.
  base_->Deps().locked_entities_cache = std::make_shared<client::LockedEntitiesCache>(counts, 2);
  auto op = Op();
  client::Locking<model::EntityList> stopped = EntitiesByIDsAndLock(Ctx(), *op, {"E1"});
  ASSERT_NE(stopped.conflict(), nullptr);
  const Error err = stopped.conflict()->AsError();
  EXPECT_EQ(err.Text(), "zembrio.locked: entity E1 is probably locked");
  EXPECT_EQ(e::EntityIDOf(err), "E1");
  // The row's lock is still empty and nothing is listed: the refusal came from the count alone,
  // before an attempt to lock the row.
  EXPECT_EQ(entities_->FindAllBy(Ctx(), {"E1"}).front().Lock, "");
  EXPECT_THAT(op->locked_entities.AsSlice(), IsEmpty());
}

TEST_F(FindTest, EnsureEntityLocked) {
  Seed("E1", {{"r1", Name("smith")}});
  auto first = Op();
  auto second = Op();
  // Asking twice with the same store succeeds both times, as a store accepts its own lock. Another
  // store gets the holder back as a conflict, and an entity that does not exist is a thrown error
  // instead.
  EXPECT_EQ(EnsureEntityLocked(Ctx(), *first, "E1"), std::nullopt);
  EXPECT_EQ(EnsureEntityLocked(Ctx(), *first, "E1"), std::nullopt);
  EXPECT_EQ(EnsureEntityLocked(Ctx(), *second, "E1"),
            (client::LockConflict{.entity_id = "E1", .holder = first->lock}));
  EXPECT_EQ(ErrorOf([&] { (void)EnsureEntityLocked(Ctx(), *first, "E9"); }).Text(),
            "entity E9 does not exist");
}

TEST_F(FindTest, MultiSearchKeepsHitsPerPosition) {
  Seed("E1", {{"r1", Name("smith")}});
  Seed("E2", {{"r2", Name("jones")}});
  Seed("E3", {{"r3", Name("brown")}});
  auto op = Op();
  ozt::JsonInput smith("s1", Name("smith"));
  ozt::JsonInput nobody("s2", Name("nobody"));
  ozt::JsonInput jones("s3", Name("jones"));
  // The null input at position 1 still takes a slot, so jones is found at index 3. Results can
  // thus be matched to inputs by position alone.
  MultiSearchResult found =
      EntitiesByMultiSearch(Ctx(), *op, op->search_rule_set, {&smith, nullptr, &nobody, &jones});
  EXPECT_THAT(IDs(found.entities), UnorderedElementsAre("E1", "E2"));
  EXPECT_EQ(found.total, 2);
  ASSERT_EQ(found.hits.size(), 4u);
  EXPECT_THAT(found.hits[0], ElementsAre(::testing::Key("r1")));
  EXPECT_THAT(found.hits[1], IsEmpty());
  EXPECT_THAT(found.hits[2], IsEmpty());
  EXPECT_THAT(found.hits[3], ElementsAre(::testing::Key("r2")));
  for (const auto& entity : found.entities) EXPECT_TRUE(entity->File);
  EXPECT_THAT(op->locked_entities.AsSlice(), IsEmpty()) << "the plain variant locks nothing";
}

TEST_F(FindTest, Duplicates) {
  // The phone is left out of the data when empty, so such a record has no phone field at all.
  auto email = [](const std::string& mail, const std::string& phone = "") {
    Json data = {{"email", mail}};
    if (!phone.empty()) data["phone"] = phone;
    return data;
  };
  // a1 and b1 share an e-mail (group "default"); c1 shares the phone (group "phones").
  Seed("EA", {{"a1", email("x@y")}});
  Seed("EB", {{"b1", email("x@y")}});
  Seed("EC", {{"c1", email("c@y", "555")}});
  ozt::JsonInput input("new", email("x@y", "555"));

  // Lowest hit record first; the other is left as a further ID.
  auto op = Op();
  // In the "default" group both a1 and b1 are hit by e-mail; a1 is lower, so EA is chosen and b1
  // is left over. The "phones" group has the single hit c1.
  DuplicateResult found = Duplicate(Ctx(), *op, input);
  ASSERT_EQ(found.entities.size(), 2u);
  EXPECT_EQ(found.entities.at("default")->ID, "EA");
  EXPECT_EQ(found.hits.at("default"), (ozt::Hits{{"a1", {{"byEmail", 100}}}}));
  EXPECT_EQ(found.entities.at("phones")->ID, "EC");
  EXPECT_EQ(found.hits.at("phones"), (ozt::Hits{{"c1", {{"byPhone", 100}}}}));
  EXPECT_THAT(found.further_ids, ElementsAre("b1"));
  EXPECT_TRUE(found.entities.at("default")->File);

  // The lower one lies in an ignored entity: the other's entity, its hits, no further IDs.
  found = Duplicate(Ctx(), *Op(), input, {WithIgnoreEntitiesSet({"EA", "EC"})});
  // With EA ignored, b1 moves up from further ID to the chosen hit. a1 does not take its place
  // among the further IDs, because it lies in an ignored entity.
  EXPECT_EQ(found.entities.at("default")->ID, "EB");
  EXPECT_EQ(found.hits.at("default"), (ozt::Hits{{"b1", {{"byEmail", 100}}}}));
  EXPECT_EQ(found.entities.at("phones"), nullptr) << "its only hit lies in an ignored entity";
  EXPECT_THAT(found.hits.at("phones"), IsEmpty());
  EXPECT_THAT(found.further_ids, IsEmpty());

  // Nothing to duplicate.
  ozt::JsonInput fresh("new", email("q@q"));
  found = Duplicate(Ctx(), *Op(), fresh);
  // Groups without a duplicate are still present with a null entity; at() would throw if the key
  // were missing.
  EXPECT_EQ(found.entities.at("default"), nullptr);
  EXPECT_EQ(found.entities.at("phones"), nullptr);

  // The locking variant locks the entities found, and only those.
  auto locking = Op();
  found = *DuplicateAndLock(Ctx(), *locking, input);
  // EB holds the further hit b1 but is not the entity chosen for a group, so it stays unlocked.
  EXPECT_THAT(locking->locked_entities.AsSlice(), UnorderedElementsAre("EA", "EC"));
}

TEST_F(FindTest, HitsBetweenTwoInputs) {
  const client::RuleSetGroup& group = base_->mutation_rule_set_groups.at("default");
  ozt::JsonInput a("a:3", {{"name", "smith"}, {"email", "x@y"}});
  ozt::JsonInput b("b", {{"name", "smith"}, {"email", "z@y"}});
  // Names agree and e-mails differ, so the Link rules match by name. The key is the reference of
  // the first input, version included. The Dedup rules find no match for the same pair, and an
  // empty search rule set matches nothing.
  EXPECT_EQ(HitsBetween(Ctx(), a, b, group.Index, group.Link),
            (ozt::Hits{{"a:3", {{"byName", 100}}}}));
  EXPECT_THAT(HitsBetween(Ctx(), a, b, group.Index, group.Dedup), IsEmpty());
  EXPECT_THAT(HitsBetween(Ctx(), a, b, group.Index, ozt::RuleSet()), IsEmpty());
}

}  // namespace
}  // namespace core::find
