#include "core/internal/pkg/execution/commands/file_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/commands/direct_file.h"
#include "core/internal/pkg/execution/commands/entry_commands.h"
#include "core/internal/pkg/execution/commands/test_store.h"
#include "core/pkg/model/location.h"
#include "platform/timefmt/timefmt.h"

namespace core::commands::file_commands_test {
namespace {

using platform::errors::Error;
using testing::Ctx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestStore;

plugin_api::Record R(const std::string& id, int64_t version = 0) {
  plugin_api::Record r{.ID = id, .Data = {{"email", id + "@x"}}, .Meta = plugin_api::RecordMeta{}};
  r.Meta->Version = version;
  return r;
}

std::shared_ptr<model::EntityHeader> Header(const std::vector<std::string>& nodes) {
  auto h = model::NewEntityHeader();
  h->AddNodes(nodes);
  return h;
}

// Stores an entity file with the records under a fresh key, and an entity loaded from it.
std::shared_ptr<model::Entity> Stored(TestStore& t, const std::string& id,
                                      const std::vector<plugin_api::Record>& records) {
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = e->OldS3Key = model::NewEntityLocation(id, 0);
  std::vector<std::string> nodes;
  for (const auto& r : records) nodes.push_back(r.IDWithVersion());
  e->Header = Header(nodes);
  SaveEntity(e, {}, records)->Execute(Ctx(), *t.store);
  e->File = entio::Open(t.storage, e->S3Key);
  return e;
}

struct Content {
  std::vector<std::string> ids;  // record references in file order
  std::vector<plugin_api::Record> records;
};

Content Read(TestStore& t, const std::string& key) {
  auto file = entio::Open(t.storage, key);
  file->Header(Ctx());
  Content c;
  auto seq = file->Records(Ctx());
  while (auto r = seq.Next()) {
    c.ids.push_back(r->IDWithVersion());
    c.records.push_back(*r);
  }
  file->Close();
  return c;
}

TEST(SaveEntityTest, CopiesStoredRecordsThenAppendsNewOnesStamped) {
  TestStore t;
  auto source = Stored(t, "src", {R("a"), R("b", 1)});
  auto target = std::make_shared<model::Entity>();
  target->ID = "tgt";
  target->S3Key = model::NewEntityLocation("tgt", 0);
  target->Header = Header({"a", "b:1", "c"});
  auto before = platform::timefmt::Clock::now();
  SaveEntity(target, {source}, {R("c")})->Execute(Ctx(), *t.store);

  Content c = Read(t, target->S3Key);
  EXPECT_THAT(c.ids, ElementsAre("a", "b:1", "c"));
  ASSERT_TRUE(c.records[2].Meta->AssembleTimestamp);
  EXPECT_GE(*c.records[2].Meta->AssembleTimestamp, before);
  // Copied lines stay as stored, with the time of their own assembly.
  ASSERT_TRUE(c.records[0].Meta->AssembleTimestamp);
  EXPECT_LE(*c.records[0].Meta->AssembleTimestamp, before);
  // The entity now reads its records from the new file, which knows the header it starts with.
  ASSERT_TRUE(target->File);
  auto stored = t.storage->NewReader(Ctx(), target->S3Key);
  const std::string text = platform::io::ReadAll(*stored);
  stored->Close();
  EXPECT_EQ(entio::ExpectedHeader(*target->File),
            entio::HeaderDigestOf(text.substr(0, text.find('\n'))));
  EXPECT_TRUE(target->File->Header(Ctx())->HasNode("c"));
}

TEST(SaveEntityTest, RewritingAnEntityOfItsOwnRecordsKeepsThem) {
  TestStore t;
  auto e = Stored(t, "ent", {R("a"), R("b")});
  std::string old_key = e->S3Key;
  auto update = UpdateEntityEntry(*e, false);
  SaveEntity(e, {e}, {})->Execute(Ctx(), *t.store);
  EXPECT_NE(e->S3Key, old_key);
  EXPECT_THAT(Read(t, e->S3Key).ids, ElementsAre("a", "b"));
  EXPECT_THAT(Read(t, old_key).ids, ElementsAre("a", "b"));
}

TEST(SaveSplitEntityTest, EachPartGetsTheRecordsOfItsGraph) {
  TestStore t;
  auto e = Stored(t, "ent", {R("a"), R("b"), R("c")});
  e->Header = Header({"a"});
  UpdateEntityEntry(*e, false);
  auto part = std::make_shared<model::Entity>();
  part->ID = "part";
  part->S3Key = model::NewEntityLocation("part", 0);
  part->Header = Header({"c"});
  SaveSplitEntity(e, {part})->Execute(Ctx(), *t.store);
  EXPECT_THAT(Read(t, e->S3Key).ids, ElementsAre("a"));
  EXPECT_THAT(Read(t, part->S3Key).ids, ElementsAre("c"));
  ASSERT_TRUE(part->File);
}

// A storage whose writers fail: at once, or after the first chunk.
class FailingStorage : public client::MemoryEntityStorageRepo {
 public:
  bool fail_open = false;
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const client::Context& ctx,
                                                       const std::string& key) override {
    if (fail_open) throw Error("storage is read-only");
    struct Failing : platform::io::WriteCloser {
      void Write(std::string_view) override { throw Error("disk full"); }
      void Close() override {}
    };
    (void)client::MemoryEntityStorageRepo::NewWriter(ctx, key);
    return std::make_unique<Failing>();
  }
};

TEST(SaveEntityTest, AFailedSaveReleasesItsWriterAndReportsTheCause) {
  for (bool fail_open : {true, false}) {
    SCOPED_TRACE(fail_open);
    TestStore t;
    auto source = Stored(t, "src", {R("a")});
    auto storage = std::make_shared<FailingStorage>();
    storage->fail_open = fail_open;
    t.store->Deps().entity_saver = storage;
    auto target = std::make_shared<model::Entity>();
    target->ID = "tgt";
    target->S3Key = model::NewEntityLocation("tgt", 0);
    target->Header = Header({"a", "n"});
    // Many records: the writer task would block on the pipe if nobody released it.
    std::vector<plugin_api::Record> many;
    for (int i = 0; i < 2000; ++i) many.push_back(R("n" + std::to_string(i)));
    try {
      SaveEntity(target, {source}, many)->Execute(Ctx(), *t.store);
      ADD_FAILURE() << "no error";
    } catch (const Error& err) {
      EXPECT_THAT(err.Text(), HasSubstr(fail_open ? "storage is read-only" : "disk full"));
    }
    ASSERT_TRUE(target->File);
  }
}

TEST(SaveEntityTest, AFailedSaveDoesNotWaitForASourceThatCannotBeOpened) {
  TestStore t;
  auto storage = std::make_shared<FailingStorage>();
  storage->fail_open = true;
  t.store->Deps().entity_saver = storage;
  auto source = std::make_shared<model::Entity>();
  source->ID = "src";
  source->S3Key = source->OldS3Key = "no/such/key.jsonl";
  auto target = std::make_shared<model::Entity>();
  target->ID = "tgt";
  target->S3Key = model::NewEntityLocation("tgt", 0);
  target->Header = Header({"a"});
  // Opening the source is retried until the deadline unless the writer task is released.
  auto long_ctx = platform::context::WithTimeout(platform::context::Context::Background(),
                                                 std::chrono::seconds(60))
                      .first;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(SaveEntity(target, {source}, {})->Execute(long_ctx, *t.store), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The header is encoded once for the stored plan and the entity file; each still reads as it
// did when encoded on its own: HTML-safe escapes in the plan, none in the file. A header replaced
// after the plan was stored is the one the file gets.
TEST(SaveEntityTest, TheHeaderEncodedOnceReadsAsEverInThePlanAndTheFile) {
  for (const std::vector<std::string>& nodes :
       {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a<b>", "c&d",
                                                                     "e\xE2\x80\xA8"
                                                                     "f",
                                                                     "g\xE2\x80\xA9"}}) {
    SCOPED_TRACE(nodes[0]);
    TestStore t;
    auto other = Stored(t, "other", {R("z")});
    auto target = std::make_shared<model::Entity>();
    target->ID = "tgt";
    target->S3Key = model::NewEntityLocation("tgt", 0);
    target->Header = Header(nodes);
    auto command = SaveEntity(target, {target, other}, {});
    std::string plan = MarshalCommand(*command);
    const std::string entity_form = model::MarshalEntity(*target);  // with the plan's escapes
    EXPECT_NE(plan.find(entity_form), plan.rfind(entity_form));     // as entity and as source
    EXPECT_NE(plan.find("\"copyRecordsEntities\":[" + entity_form + ","), std::string::npos);
    EXPECT_NE(plan.find(model::MarshalEntity(*other)), std::string::npos);
    EXPECT_EQ(plan, MarshalCommand(*command));  // encoding again gives the same text

    command->Execute(Ctx(), *t.store);
    std::string file = platform::io::ReadAll(*t.storage->NewReader(Ctx(), target->S3Key));
    EXPECT_EQ(file.substr(0, file.find('\n')), DirectFile::EncodeHeader(*target->Header));
    EXPECT_EQ(file.find("\\u00"), std::string::npos);  // no HTML escapes in the file

    // A header replaced after the plan was stored (the sources' files opened again to be read).
    target->File = entio::Open(t.storage, target->S3Key);
    other->File = entio::Open(t.storage, other->S3Key);
    target->Header = Header({"n"});
    target->S3Key = model::NewEntityLocation("tgt", 1);
    command->Execute(Ctx(), *t.store);
    auto header = entio::Open(t.storage, target->S3Key)->Header(Ctx());
    EXPECT_EQ(header->NodeCount(), 1u);
    EXPECT_TRUE(header->HasNode("n"));
  }
}

TEST(SaveEntityTest, AnUnreadableSourceFailsTheSave) {
  TestStore t;
  auto source = std::make_shared<model::Entity>();
  source->ID = "src";
  source->S3Key = source->OldS3Key = "no/such/key.jsonl";
  auto target = std::make_shared<model::Entity>();
  target->ID = "tgt";
  target->S3Key = model::NewEntityLocation("tgt", 0);
  target->Header = Header({"a"});
  auto shortly = platform::context::WithTimeout(Ctx(), std::chrono::milliseconds(200)).first;
  EXPECT_THROW(SaveEntity(target, {source}, {})->Execute(shortly, *t.store), Error);

  auto split = std::make_shared<model::Entity>(*source);
  split->Header = Header({"a"});
  EXPECT_THROW(SaveSplitEntity(split, {})->Execute(shortly, *t.store), Error);
}

}  // namespace
}  // namespace core::commands::file_commands_test
