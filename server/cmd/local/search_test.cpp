// Searches over many matching entities through the core's dispatcher, in memory and over the
// persistent store with its entity files, as the program builds them: the total count is every
// match and pages reach every match.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/client/fs_storage.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "core/pkg/model/location.h"
#include "ozt/input.h"
#include "server/cmd/local/engine_test.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::cmd::local::search_test {
namespace {

namespace client = core::client;
namespace commands = core::commands;
namespace embedded = server::internal::embedded;
namespace model = core::model;
using platform::context::Context;
using platform::json::Json;
using plugin_api::dispatcher::SearchInput;
using plugin_api::dispatcher::SearchOutput;
using testing::Engine;

// Called anew for each command and each search, so no single deadline has to cover the seeding of
// all the entities.
Context Ctx() { return testing::Ctx(std::chrono::seconds(60)); }

// Holds what both modes share. The four row and index repositories are missing here, so each Base
// must append its own before calling NewStore.
std::vector<client::StoreOption> Common(std::shared_ptr<client::EntityStorageRepo> files) {
  return {client::WithEntityStorageRepo(std::move(files)),
          client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
          client::WithOZTEngine(Engine()), client::WithMutatorRules(),
          client::WithSearchRules("default")};
}

struct InMemory {
  std::shared_ptr<client::Store> Base() {
    std::vector<client::StoreOption> options =
        Common(std::make_shared<client::MemoryEntityStorageRepo>());
    options.push_back(client::WithEntityRepo(std::make_shared<client::MemoryEntityRepo>()));
    options.push_back(client::WithRecordRepo(std::make_shared<client::MemoryRecordRepo>()));
    options.push_back(client::WithIndexRepo(std::make_shared<client::MemoryIndexRepo>()));
    options.push_back(
        client::WithReverseIndexRepo(std::make_shared<client::MemoryReverseIndexRepo>()));
    return client::NewStore(options);
  }
};

// dir is declared first so that it is destroyed last: the destructor body finalizes the files and
// closes the store while the directory still exists.
struct Persistent {
  embedded::testing::TempDir dir;
  std::shared_ptr<embedded::Store> store;
  std::shared_ptr<client::FSEntityStorageRepo> files;

  std::shared_ptr<client::Store> Base() {
    std::filesystem::create_directories(dir.path() + "/entities");
    // The data is read back through this same open store and never after a reopening, so the test
    // does not depend on a flush per write.
    store = embedded::Open(dir.path(), {.flush_every_write = false});
    files = std::make_shared<client::FSEntityStorageRepo>(dir.path() + "/entities");
    std::vector<client::StoreOption> options = Common(files);
    options.push_back(client::WithEntityRepo(embedded::NewEntityRepo(store)));
    options.push_back(client::WithRecordRepo(embedded::NewRecordRepo(store)));
    options.push_back(client::WithIndexRepo(embedded::NewIndexRepo(store)));
    options.push_back(client::WithReverseIndexRepo(embedded::NewReverseIndexRepo(store)));
    return client::NewStore(options);
  }
  // Either pointer is still null when Base threw before setting it; the fixture's mode_ is already
  // built by then, so this destructor runs all the same.
  ~Persistent() {
    if (files) files->Finalize();
    if (store) store->Close();
  }
};

template <typename Mode>
class ManyMatchesTest : public ::testing::Test {
 protected:
  // More entities than a search once answered from.
  static constexpr int kEntities = 1234;

  // For i = 7 this seeds entity e0007 with record r7, so each entity has an ID and a record of its
  // own, and the expected number of matches is exactly kEntities.
  ManyMatchesTest() : base_(mode_.Base()), dispatcher_(base_) {
    for (int i = 0; i < kEntities; ++i) Seed(fmt::format("e{:04}", i), fmt::format("r{}", i));
  }

  // One entity of one record named Many, stored as an assembly leaves it.
  void Seed(const std::string& id, const std::string& record_id) {
    auto store = client::NewStore({client::WithBaseStore(*base_)});
    const plugin_api::Record r{
        .ID = record_id, .Data = {{"lastName", "Many"}}, .Meta = plugin_api::RecordMeta{}};
    auto e = std::make_shared<model::Entity>();
    e->ID = id;
    e->S3Key = model::NewEntityLocation(id, 0);
    e->Header = model::NewEntityHeader();
    e->Header->AddNodes({r.ID});
    e->Header->Created = e->Header->Updated = "2024-01-01T00:00:00Z";
    // Four writes make up one entity: its file, its row, the row tying the record to it, and the
    // index values. The location and header must be set on e beforehand, since the first two
    // commands take them from it.
    commands::SaveEntity(e, {}, {r})->Execute(Ctx(), *store);
    commands::CreateEntityEntry(*e)->Execute(Ctx(), *store);
    commands::CreateRecordEntry(&r, e.get())->Execute(Ctx(), *store);
    ozt::JsonInput in(r.ID, r.Data);
    // The index rules come from the "default" group, the name the search rules are given in
    // Common. A missing group makes at throw, which fails the seeding instead of leaving entities
    // unindexed.
    commands::CreateIndex(Ctx(), in, store->mutation_rule_set_groups.at("default").Index)
        ->Execute(Ctx(), *store);
  }

  SearchOutput Search(std::optional<int64_t> page, std::optional<int64_t> page_size) {
    SearchInput input;
    // Differs in case from the stored "Many", so a match has to come through the keys the rules
    // derive, not from plain equality of the text.
    input.Parameters = Json{{"lastName", "many"}};
    input.Page = page;
    input.PageSize = page_size;
    return dispatcher_.Search(Ctx(), input);
  }

  // The order of these three members matters: each is built from the one before. Destruction runs
  // backwards, so the dispatcher and base store are released before a Persistent mode closes its
  // database.
  Mode mode_;
  std::shared_ptr<client::Store> base_;
  core::dispatcher::Dispatcher dispatcher_;
};

using Modes = ::testing::Types<InMemory, Persistent>;
class ModeNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    // Any type other than InMemory gets the second name, so a third mode needs a branch of its own
    // here.
    return std::is_same_v<T, InMemory> ? "InMemory" : "Persistent";
  }
};
TYPED_TEST_SUITE(ManyMatchesTest, Modes, ModeNames);

TYPED_TEST(ManyMatchesTest, TotalCountsEveryMatchAndPagesReachEveryMatch) {
  constexpr int matches = TestFixture::kEntities;
  const SearchOutput all = this->Search(std::nullopt, std::nullopt);
  EXPECT_EQ(all.TotalCount, matches);
  ASSERT_EQ(all.Entities.size(), static_cast<size_t>(matches));
  // A set drops repeated IDs, so its size equals the number of matches only if no entity was
  // answered twice.
  std::set<std::string> every;
  for (const plugin_api::Entity& e : all.Entities) {
    ASSERT_EQ(e.Records.size(), 1u) << e.ID;
    every.insert(e.ID);
  }
  EXPECT_EQ(every.size(), static_cast<size_t>(matches));

  // Pages of 100 and the empty page after them: each distinct, together every match.
  std::set<std::string> paged;
  size_t answered = 0;
  // With 1234 matches this asks for pages 1 to 14. Page 13 holds the last 34, and for page 14 the
  // remainder of -66 is clamped to 0, while the total must still read 1234.
  for (int64_t page = 1; page <= matches / 100 + 2; ++page) {
    const SearchOutput one = this->Search(page, 100);
    EXPECT_EQ(one.TotalCount, matches) << page;
    EXPECT_EQ(one.Entities.size(),
              static_cast<size_t>(std::clamp<int64_t>(matches - (page - 1) * 100, 0, 100)))
        << page;
    for (const plugin_api::Entity& e : one.Entities) {
      EXPECT_EQ(e.Records.size(), 1u) << e.ID;
      paged.insert(e.ID);
    }
    answered += one.Entities.size();
  }
  // The sum counts repeats and the set does not, so the two checks together show that no entity is
  // on two pages and none is left out.
  EXPECT_EQ(answered, static_cast<size_t>(matches));
  EXPECT_EQ(paged, every);
}

}  // namespace
}  // namespace server::cmd::local::search_test
