#include "core/internal/pkg/search/search.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/search/answer.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/model/header.h"
#include "ozt/engine.h"
#include "platform/errors/errors.h"
#include "plugin-api/record_id.h"

namespace core::search::search_test {
namespace {

using platform::json::Json;
using plugin_api::Record;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Every read in these tests must answer well within this; a read that waited for a deleted
// file would run into it.
Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(5)).first;
}

Record R(const std::string& id, const std::string& name, int64_t version = 0, bool keep = true) {
  Record r{.ID = id, .Data = {{"name", name}, {"keep", keep}}, .Meta = plugin_api::RecordMeta{}};
  r.Meta->Version = version;
  return r;
}

struct Edge {
  std::string a, b;
  uint8_t score = 90;
};

// Hands out files and rows like the storages do, and lets a test act in the middle of a read, as
// a plan running at the same time would.
class HookedStorage final : public client::MemoryEntityStorageRepo {
 public:
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override {
    ++readers;
    if (before_read) std::exchange(before_read, nullptr)(key);
    return client::MemoryEntityStorageRepo::NewReader(ctx, key);
  }
  std::function<void(const std::string&)> before_read;  // runs once
  std::atomic<int> readers = 0;
};

class HookedEntityRepo final : public client::MemoryEntityRepo {
 public:
  std::vector<model::EntityEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override {
    auto rows = client::MemoryEntityRepo::FindAllBy(ctx, ids);
    if (after_find) std::exchange(after_find, nullptr)();
    return rows;
  }
  std::function<void()> after_find;  // runs once
};

class HookedRecordRepo final : public client::MemoryRecordRepo {
 public:
  std::vector<model::RecordEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override {
    auto rows = client::MemoryRecordRepo::FindAllBy(ctx, ids);
    AfterRead(ids);
    return rows;
  }
  Locations FindLocations(const Context& ctx, const std::vector<std::string>& ids) override {
    Locations found = client::MemoryRecordRepo::FindLocations(ctx, ids);
    AfterRead(ids);
    return found;
  }
  // Runs hook once, after the first read of rows that asks for the record.
  void AfterReadOf(std::string record_id, std::function<void()> hook) {
    hooked_id_ = std::move(record_id);
    hook_ = std::move(hook);
  }
  bool HookPending() const { return hook_ != nullptr; }

 private:
  void AfterRead(const std::vector<std::string>& ids) {
    if (!hook_ || std::ranges::find(ids, hooked_id_) == ids.end()) return;
    std::exchange(hook_, nullptr)();
  }
  std::string hooked_id_;
  std::function<void()> hook_;
};

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    std::ifstream in("testdata/rules.json");
    engine_ = ozt::NewEngine(Ctx(), in);
    base_ = client::NewStore({client::WithEntityRepo(entities_), client::WithRecordRepo(records_),
                              client::WithIndexRepo(index_), client::WithEntityStorageRepo(files_),
                              client::WithOZTEngine(engine_), client::WithMutatorRules(),
                              client::WithSearchRules("default")});
  }

  // Writes the entity's file under key and points its row there.
  void WriteEntity(const std::string& id, const std::string& key,
                   const std::vector<Record>& records, const std::vector<Edge>& edges,
                   const std::vector<std::pair<std::string, std::string>>& duplicates = {}) {
    auto header = model::NewEntityHeader();
    std::vector<std::string> nodes;
    for (const Record& r : records) nodes.push_back(r.IDWithVersion());
    header->AddNodes(nodes);
    for (const Edge& e : edges) header->AddEdge(e.a, e.b, "byName", e.score);
    for (const auto& [original, duplicate] : duplicates) {
      header->AddDuplicate(original, duplicate, "");
    }
    platform::json::Writer w;
    header->MarshalJSONTo(w);
    std::string text = w.Take() + "\n";
    for (const Record& r : records) {
      text += plugin_api::MarshalRecord(r, {.empty_as_null = false}) + "\n";
    }
    auto out = files_->NewWriter(Ctx(), key);
    out->Write(text);
    out->Close();
    entities_->Create(Ctx(), {.ID = id,
                              .S3Key = key,
                              .RecordCount = static_cast<int64_t>(records.size()),
                              .Created = "2024-01-01T00:00:00Z",
                              .Updated = "2024-01-01T00:00:00Z",
                              .Lock = ""});
  }

  // An entity as assembly leaves it: its file, its row, its record rows and index entries.
  void Seed(const std::string& id, const std::vector<Record>& records,
            const std::vector<Edge>& edges = {},
            const std::vector<std::pair<std::string, std::string>>& duplicates = {}) {
    WriteEntity(id, "files/" + id, records, edges, duplicates);
    for (Record r : records) {
      records_->Create(Ctx(), {.ID = r.ID,
                               .Version = r.Meta->Version,
                               .Location = id,
                               .Created = "2024-01-01T00:00:00Z",
                               .Updated = "2024-01-01T00:00:00Z"});
      matchable::RecordInput input(r);
      const ozt::RuleSet& index = base_->mutation_rule_set_groups.at("default").Index;
      for (const auto& [key, values] : index.Index(Ctx(), input).AsStrings()) {
        index_->Create(Ctx(), key, values);
      }
    }
  }

  // The row of a record as a plan writes it.
  void StoreRow(const std::string& entity_id, const Record& r) {
    records_->Create(Ctx(), {.ID = r.ID,
                             .Version = r.Meta->Version,
                             .Location = entity_id,
                             .Created = "2024-01-01T00:00:00Z",
                             .Updated = "2024-01-02T00:00:00Z"});
  }

  void MoveRecord(const std::string& record_id, const std::string& entity_id) {
    records_->UpdateLocation(Ctx(), record_id, entity_id, "2024-01-02T00:00:00Z");
  }

  SearchResult Search(const std::string& name, const std::vector<Option>& options = {}) {
    return ByParams(Ctx(), *base_, Json{{"name", name}}, options);
  }

  std::shared_ptr<const ozt::Engine> engine_;
  std::shared_ptr<HookedEntityRepo> entities_ = std::make_shared<HookedEntityRepo>();
  std::shared_ptr<HookedRecordRepo> records_ = std::make_shared<HookedRecordRepo>();
  std::shared_ptr<client::MemoryIndexRepo> index_ = std::make_shared<client::MemoryIndexRepo>();
  std::shared_ptr<HookedStorage> files_ = std::make_shared<HookedStorage>();
  std::shared_ptr<client::Store> base_;
};

std::vector<std::string> IDs(const std::vector<plugin_api::Entity>& entities) {
  std::vector<std::string> ids;
  for (const auto& e : entities) ids.push_back(e.ID);
  return ids;
}

std::vector<std::string> RecordIDs(const plugin_api::Entity& entity) {
  std::vector<std::string> ids;
  for (const Record& r : entity.Records) ids.push_back(r.IDWithVersion());
  return ids;
}

plugin_api::FilterCondition KeepMarked() {
  plugin_api::FilterCondition c;
  c.Path = "keep";
  c.Equals = Json(true);
  return c;
}

plugin_api::Features AllOff() {
  return {.EntityConsistency = false,
          .EntityDuplicates = false,
          .EntityEdges = false,
          .EntityHits = false,
          .EntityHitScore = false,
          .EntityRecords = false,
          .EntityScore = false};
}

TEST_F(SearchTest, SearchAnswersTheEntitiesOfTheHitsWithoutVersions) {
  Seed("e1", {R("a", "Ann"), R("b", "Bob", 3)}, {{"a", "b:3", 85}}, {{"a", "c"}});
  Seed("e2", {R("x", "Xena")});
  SearchResult found = Search("ann", {WithFeatures({})});
  EXPECT_EQ(found.total, 1);
  ASSERT_EQ(found.entities.size(), 1u);
  const plugin_api::Entity& e = found.entities[0];
  EXPECT_EQ(e.ID, "e1");
  EXPECT_THAT(RecordIDs(e), ElementsAre("a", "b:3"));
  EXPECT_THAT(e.Edges, ElementsAre("a:b:byName"));
  EXPECT_THAT(e.Duplicates, ElementsAre(Pair("a", ElementsAre("c"))));
  EXPECT_THAT(e.Hits, ElementsAre(Pair("a", ElementsAre("byName"))));
  EXPECT_GT(e.HitScore, 0);

  EXPECT_THAT(Search("nobody").entities, IsEmpty());
}

TEST_F(SearchTest, AnswerFormsHideVersions) {
  plugin_api::Entity e;
  e.Edges = {plugin_api::NewEdgeWithVersions("a", 0, "b", 3, "R1", 85)};
  e.Duplicates = {{"g:a:2", {"c:1"}}, {":d:0", {"f"}}};
  e.Hits = {{"a:2", {"R1"}}, {"a", {"R2"}}};
  HideRecordVersions(e);
  EXPECT_THAT(e.Edges, ElementsAre("a:b:R1"));
  EXPECT_THAT(e.Duplicates,
              ElementsAre(Pair("d", ElementsAre("f")), Pair("g:a", ElementsAre("c"))));
  EXPECT_THAT(e.Hits, ElementsAre(Pair("a", UnorderedElementsAre("R1", "R2"))));
}

TEST_F(SearchTest, RecordFilterRegraphsTheEntitiesOfThePage) {
  // e1: a - L - b, all named Ann; dropping L leaves two halves, each with a hit.
  Seed("e1", {R("a", "Ann"), R("L", "Ann", 0, false), R("b", "Ann")}, {{"a", "L"}, {"L", "b"}});
  // e2: c - M - d, where only c is named Ann: the half of d has no hit and is left out.
  Seed("e2", {R("c", "Ann"), R("M", "Max", 0, false), R("d", "Dan")}, {{"c", "M"}, {"M", "d"}});
  const std::vector<Option> filter = {WithRegraphOption(regraph::WithRecordFilter({KeepMarked()}))};

  SearchResult all = Search("ann", filter);
  EXPECT_EQ(all.total, 2);  // the stored entities that match
  EXPECT_THAT(IDs(all.entities), ElementsAre("e1", "e1:1", "e2"));
  EXPECT_EQ(all.entities[1].HitScore, 0);
  EXPECT_THAT(RecordIDs(all.entities[2]), ElementsAre("c"));

  // A page holds stored entities, each answered as its parts.
  std::vector<std::vector<std::string>> pages;
  for (int64_t page = 1; page <= 3; ++page) {
    std::vector<Option> options = filter;
    options.push_back(WithPage(page));
    options.push_back(WithPageSize(1));
    SearchResult one = Search("ann", options);
    EXPECT_EQ(one.total, 2) << page;
    pages.push_back(IDs(one.entities));
  }
  EXPECT_THAT(pages, ElementsAre(ElementsAre("e1", "e1:1"), ElementsAre("e2"), IsEmpty()));
}

TEST_F(SearchTest, OutdatedRecordVersionsAreHidden) {
  // Version 0 of a is the only link between x and the rest.
  Seed("e1", {R("x", "Xena"), R("a", "Ann"), R("a", "Ann", 1), R("y", "Ann")},
       {{"x", "a"}, {"a", "y"}, {"a:1", "y"}, {"a", "a:1", 100}});
  std::optional<plugin_api::Entity> e = ByID(Ctx(), *base_, "e1");
  ASSERT_TRUE(e);
  EXPECT_THAT(RecordIDs(*e), ElementsAre("a:1", "y"));
  EXPECT_THAT(e->Edges, ElementsAre("a:y:byName"));

  SearchResult found = Search("xena");  // the part of x alone holds the hit
  EXPECT_THAT(IDs(found.entities), ElementsAre("e1:1"));
  EXPECT_EQ(found.total, 1);
}

TEST_F(SearchTest, NothingIsReadWhenNoFeatureNeedsTheFiles) {
  Seed("e1", {R("a", "Ann"), R("b", "Bob")}, {{"a", "b"}});
  files_->DeleteAsync(Ctx(), "files/e1");  // any read would fail
  SearchResult found = Search("ann", {WithFeatures(AllOff())});
  ASSERT_EQ(found.entities.size(), 1u);
  const plugin_api::Entity& e = found.entities[0];
  EXPECT_THAT(e.Records, IsEmpty());
  EXPECT_THAT(e.Edges, IsEmpty());
  EXPECT_THAT(e.Duplicates, IsEmpty());
  EXPECT_EQ(e.Score, 1);
  EXPECT_EQ(e.Consistency, -1);
  EXPECT_EQ(files_->readers, 0);
}

TEST_F(SearchTest, ScoreAskedAloneIsTheScoreOfTheListedLinks) {
  Seed("e1", {R("a", "Ann"), R("b", "Bob", 3), R("c", "Cy")}, {{"a", "b:3", 85}, {"b:3", "c", 40}},
       {{"a", "d"}, {"a", "f"}});
  Seed("e2", {R("x", "Ann")});  // no edges: 1 whatever else
  plugin_api::Features score_only = AllOff();
  score_only.EntityScore = true;
  for (const char* name : {"ann", "bob"}) {
    const SearchResult listed = Search(name, {WithFeatures({})});
    const SearchResult alone = Search(name, {WithFeatures(score_only)});
    ASSERT_EQ(alone.entities.size(), listed.entities.size()) << name;
    for (size_t i = 0; i < alone.entities.size(); ++i) {
      if (listed.entities[i].ID == "e1") {
        EXPECT_EQ(listed.entities[i].Edges.size(), 2u);
      }
      EXPECT_DOUBLE_EQ(alone.entities[i].Score, listed.entities[i].Score) << name << i;
      EXPECT_THAT(alone.entities[i].Edges, IsEmpty());
      EXPECT_THAT(alone.entities[i].Duplicates, IsEmpty());
    }
  }
  std::optional<plugin_api::Entity> e1 = ByID(Ctx(), *base_, "e1", {WithFeatures(score_only)});
  ASSERT_TRUE(e1);
  EXPECT_DOUBLE_EQ(e1->Score, (0.85 + 0.4 + 2) / 4);
}

TEST_F(SearchTest, PagesReadTheirOwnEntityFilesOnly) {
  Seed("e1", {R("a", "Ann"), R("b", "Bob", 3), R("c", "Cy")}, {{"a", "b:3", 85}, {"b:3", "c", 40}},
       {{"a", "d"}});
  Seed("e2", {R("x", "Ann"), R("y", "Ann")}, {{"x", "y", 70}});
  Seed("e3", {R("p", "Ann"), R("q", "Quinn"), R("v", "Ann")}, {{"p", "q", 60}, {"q", "v", 95}});
  const SearchResult all = Search("ann", {WithFeatures({})});
  ASSERT_EQ(all.total, 3);
  for (int64_t page = 1; page <= all.total; ++page) {
    files_->readers = 0;
    const SearchResult one = Search("ann", {WithFeatures({}), WithPage(page), WithPageSize(1)});
    EXPECT_EQ(files_->readers, 1) << page;
    EXPECT_EQ(one.total, all.total);
    ASSERT_EQ(one.entities.size(), 1u) << page;
    const plugin_api::Entity& want = all.entities[page - 1];
    const plugin_api::Entity& got = one.entities[0];
    EXPECT_EQ(got.ID, want.ID) << page;
    EXPECT_EQ(RecordIDs(got), RecordIDs(want)) << got.ID;
    EXPECT_EQ(got.Edges, want.Edges) << got.ID;
    EXPECT_EQ(got.Duplicates, want.Duplicates) << got.ID;
    EXPECT_DOUBLE_EQ(got.Score, want.Score) << got.ID;
  }
}

TEST_F(SearchTest, LookUps) {
  Seed("e1", {R("a", "Ann"), R("L", "Lou", 0, false), R("b", "Bob")}, {{"a", "L"}, {"L", "b"}});
  EXPECT_FALSE(ByID(Ctx(), *base_, "nope"));
  EXPECT_FALSE(ByRecordID(Ctx(), *base_, "nope"));

  std::optional<plugin_api::Entity> by_id = ByID(Ctx(), *base_, "e1");
  ASSERT_TRUE(by_id);
  EXPECT_THAT(RecordIDs(*by_id), ElementsAre("a", "L", "b"));
  EXPECT_THAT(by_id->Hits, IsEmpty());
  EXPECT_EQ(by_id->HitScore, 0);

  const std::vector<Option> filter = {WithRegraphOption(regraph::WithRecordFilter({KeepMarked()}))};
  // Split by the filter: by ID the part that kept the ID, by record the part holding the record
  // under the entity's own ID.
  by_id = ByID(Ctx(), *base_, "e1", filter);
  ASSERT_TRUE(by_id);
  EXPECT_THAT(RecordIDs(*by_id), ElementsAre("a"));
  std::optional<plugin_api::Entity> by_record = ByRecordID(Ctx(), *base_, "b", filter);
  ASSERT_TRUE(by_record);
  EXPECT_EQ(by_record->ID, "e1");
  EXPECT_THAT(RecordIDs(*by_record), ElementsAre("b"));
  // A record the filter drops is not found.
  EXPECT_FALSE(ByRecordID(Ctx(), *base_, "L", filter));
}

TEST_F(SearchTest, ReadsRacingAPlanAnswerBeforeOrAfterTheChange) {
  // The plan saved e1's new file and re-pointed the row after the look-up read it, then deleted
  // the old file: the old key is gone when the read opens it.
  Seed("e1", {R("a", "Ann")});
  files_->before_read = [this](const std::string& key) {
    WriteEntity("e1", "files/e1-new", {R("a", "Ann"), R("b", "Bob")}, {{"a", "b"}});
    files_->DeleteAsync(Ctx(), key);
  };
  std::optional<plugin_api::Entity> e = ByID(Ctx(), *base_, "e1");
  ASSERT_TRUE(e);
  EXPECT_THAT(RecordIDs(*e), ElementsAre("a", "b"));

  // e2 was merged into e3: the record row still named e2 when its row was already gone.
  Seed("e3", {R("x", "Xena")});
  records_->Create(Ctx(),
                   {.ID = "c", .Version = 0, .Location = "e2", .Created = "", .Updated = ""});
  entities_->after_find = [this] {
    WriteEntity("e3", "files/e3-new", {R("x", "Xena"), R("c", "Cleo")}, {{"x", "c"}});
    MoveRecord("c", "e3");
  };
  e = ByRecordID(Ctx(), *base_, "c");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ID, "e3");

  // A disassembly took d out of e4 into e5; the record row moved only after e4's file was read.
  Seed("e4", {R("d", "Dan"), R("f", "Fay")}, {{"d", "f"}});
  files_->before_read = [this](const std::string&) {
    WriteEntity("e4", "files/e4", {R("f", "Fay")}, {});
    WriteEntity("e5", "files/e5", {R("d", "Dan")}, {});
    entities_->after_find = [this] { MoveRecord("d", "e5"); };
  };
  e = ByRecordID(Ctx(), *base_, "d");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ID, "e5");
}

TEST_F(SearchTest, SearchRacingAMergeAnswersTheMergedEntity) {
  Seed("e1", {R("a", "Ann")});
  Seed("e2", {R("b", "Ann")});
  // Between the record rows and the entity rows, e2 was merged into e1 and its row removed.
  entities_->after_find = [this] {
    WriteEntity("e1", "files/e1-merged", {R("a", "Ann"), R("b", "Ann")}, {{"a", "b"}});
    MoveRecord("b", "e1");
    entities_->Delete(Ctx(), "e2");
    files_->DeleteAsync(Ctx(), "files/e2");
  };
  SearchResult found = Search("ann");
  EXPECT_EQ(found.total, 1);
  ASSERT_EQ(found.entities.size(), 1u);
  EXPECT_THAT(RecordIDs(found.entities[0]), ElementsAre("a", "b"));
}

TEST_F(SearchTest, LastingInconsistencyEndsAfterBoundedRepeats) {
  // A record row naming an entity that never comes back: not found, soon.
  records_->Create(Ctx(),
                   {.ID = "z", .Version = 0, .Location = "gone", .Created = "", .Updated = ""});
  EXPECT_FALSE(ByRecordID(Ctx(), *base_, "z"));
  // A file that stays missing fails the read with the storage's error, soon.
  Seed("e1", {R("a", "Ann")});
  files_->DeleteAsync(Ctx(), "files/e1");
  EXPECT_THROW(ByID(Ctx(), *base_, "e1"), platform::errors::Error);
  EXPECT_THROW(Search("ann"), platform::errors::Error);
}

TEST_F(SearchTest, AnAnswerOfMoreEntitiesThanTheBoundIsRefusedNotCut) {
  const size_t count = kMaxReadEntities + 1;
  for (size_t i = 0; i < count; ++i) {
    Seed(fmt::format("e{:05}", i), {R(fmt::format("r{}", i), "Ann")});
  }
  const std::string refused = fmt::format(
      "the search answers {} entities with their records or edges, more than the bound of {}: "
      "ask for pages (page, pageSize)",
      count, kMaxReadEntities);
  for (const std::vector<Option>& options :
       {std::vector<Option>{}, {WithPage(1), WithPageSize(static_cast<int64_t>(count))}}) {
    try {
      Search("ann", options);
      ADD_FAILURE() << "not refused";
    } catch (const platform::errors::Error& err) {
      EXPECT_EQ(err.Text(), refused);
    }
  }
  EXPECT_EQ(files_->readers, 0);
  // Only the IDs: every match, nothing read.
  SearchResult ids = Search("ann", {WithFeatures(AllOff())});
  EXPECT_EQ(ids.entities.size(), count);
  EXPECT_EQ(ids.total, static_cast<int64_t>(count));
  EXPECT_EQ(files_->readers, 0);
  // The last page of 10: the last match alone, its file alone read.
  SearchResult last = Search("ann", {WithSort(std::nullopt), WithPage(kMaxReadEntities / 10 + 1)});
  EXPECT_EQ(last.total, static_cast<int64_t>(count));
  EXPECT_THAT(IDs(last.entities), ElementsAre(fmt::format("e{:05}", count - 1)));
  EXPECT_EQ(files_->readers, 1);
}

// A record as the dispatcher hands it on: stamped for submission.
Record Submitted(const std::string& id, const std::string& name) {
  Record r = R(id, name);
  r.Meta->SubmitTimestamp = std::chrono::system_clock::now();
  return r;
}

TEST_F(SearchTest, PreviewShowsTheAssemblyAndStoresNothing) {
  base_->Deps().settings.update_records = true;
  Seed("e1", {R("a", "Ann")});

  std::vector<plugin_api::Entity> alone = Preview(Ctx(), *base_, {Submitted("n", "Nobody")});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_THAT(RecordIDs(alone[0]), ElementsAre("n"));
  EXPECT_THAT(alone[0].Hits, IsEmpty());
  EXPECT_EQ(alone[0].HitScore, 0);

  std::vector<plugin_api::Entity> joined = Preview(Ctx(), *base_, {Submitted("b", "Ann")});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].ID, "e1");
  EXPECT_THAT(RecordIDs(joined[0]), UnorderedElementsAre("a", "b"));
  EXPECT_THAT(joined[0].Edges, ElementsAre("a:b:byName"));

  // Nothing was stored.
  EXPECT_THAT(records_->FindAllBy(Ctx(), {"b", "n"}), IsEmpty());
  std::optional<plugin_api::Entity> e1 = ByID(Ctx(), *base_, "e1");
  ASSERT_TRUE(e1);
  EXPECT_THAT(RecordIDs(*e1), ElementsAre("a"));
}

TEST_F(SearchTest, PreviewOfStoredIDsWithoutUpdatesShowsTheirEntities) {
  Seed("e1", {R("a", "Ann"), R("b", "Bob")}, {{"a", "b"}});
  std::vector<plugin_api::Entity> shown = Preview(Ctx(), *base_, {Submitted("a", "Ann")});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].ID, "e1");
  EXPECT_THAT(RecordIDs(shown[0]), ElementsAre("a", "b"));
}

TEST_F(SearchTest, PreviewRacingAPlanReadsTheNewFile) {
  base_->Deps().settings.update_records = true;
  Seed("e1", {R("a", "Ann")});
  files_->before_read = [this](const std::string& key) {
    WriteEntity("e1", "files/e1-new", {R("a", "Ann"), R("c", "Cid")}, {{"a", "c"}});
    files_->DeleteAsync(Ctx(), key);
  };
  std::vector<plugin_api::Entity> joined = Preview(Ctx(), *base_, {Submitted("b", "Ann")});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_THAT(RecordIDs(joined[0]), UnorderedElementsAre("a", "b", "c"));
}

// A submission stored a new version of the previewed record after the preview read the record's
// row (which sets the version the previewed record takes) and before it read the entity.
TEST_F(SearchTest, PreviewRacingANewVersionOfItsRecordHidesTheStoredOne) {
  base_->Deps().settings.update_records = true;
  Seed("e1", {R("p7", "V1", 1), R("p16", "S")}, {{"p16", "p7:1", 100}});
  records_->AfterReadOf("p7", [this] {
    WriteEntity("e1", "files/e1-v2", {R("p7", "V2", 2), R("p16", "S")}, {{"p16", "p7:2", 100}});
    StoreRow("e1", R("p7", "V2", 2));
  });
  std::vector<plugin_api::Entity> shown = Preview(Ctx(), *base_, {Submitted("p7", "preview")});
  EXPECT_FALSE(records_->HookPending()) << "the assembly did not run between the reads";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(RecordIDs(shown[0]), ElementsAre("p7:3"));
  EXPECT_EQ(shown[0].Records[0].Data.at("name"), "preview");
}

// Two entities, each matched by one previewed record, joined by a submission whose assembly moved
// the records' rows after the preview read them and before it read the entities: the merged
// entity's new file was stored, and the row of the entity merged away was not yet removed.
TEST_F(SearchTest, PreviewRacingAMergeOfItsMatchesListsEachRecordOnce) {
  base_->Deps().settings.update_records = true;
  Seed("e1", {R("a", "Ann")});
  Seed("e2", {R("b", "Bob")});
  records_->AfterReadOf("b", [this] {
    const std::vector<Record> merged = {R("a", "Ann"), R("b", "Bob"), R("ma", "Ann"),
                                        R("mb", "Bob")};
    WriteEntity("e1", "files/e1-merged", merged, {{"a", "ma"}, {"b", "mb"}, {"ma", "mb", 100}});
    for (const Record& r : merged) StoreRow("e1", r);
  });
  std::vector<plugin_api::Entity> shown =
      Preview(Ctx(), *base_, {Submitted("pa", "Ann"), Submitted("pb", "Bob")});
  EXPECT_FALSE(records_->HookPending()) << "the assembly did not run between the reads";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].ID, "e1");
  EXPECT_THAT(RecordIDs(shown[0]), UnorderedElementsAre("a", "b", "ma", "mb", "pa", "pb"));
}

}  // namespace
}  // namespace core::search::search_test
