/*
 * Checks which entities are read from their files and what a failed read leaves behind. Entities
 * come in two kinds: Stored puts real text into an in-memory storage and opens an entity file over
 * it, while BrokenFile stands for a file that cannot be read. Giving an entity a broken file also
 * shows whether the code touched it, since reading its header or records fails.
 */
#include "core/internal/pkg/enrich/enrich.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/entio/entio.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/e/e.h"

namespace core::enrich {
namespace {

namespace errors = platform::errors;
using platform::context::Context;
using ::testing::ElementsAre;

Context Ctx() {
  // Entity files need a context with a deadline, because opening a key is retried until then.
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(5)).first;
}

// A file every read of which fails with a plain error.
class BrokenFile : public model::File {
 public:
  size_t Read(char*, size_t) override { throw errors::Error("unreachable storage"); }
  void Close() override {}
  std::shared_ptr<model::EntityHeader> Header(const Context&,
                                              const model::DecodeOptions&) override {
    throw errors::Error("unreachable storage");
  }
  model::RecordSequence PeekRecords(const Context&, const model::DecodeOptions&) override {
    return model::RecordSequence::Failing(errors::Error("unreachable storage"));
  }
  model::RecordSequence Records(const Context&, const model::DecodeOptions&) override {
    return model::RecordSequence::Failing(errors::Error("unreachable storage"));
  }
  std::unique_ptr<platform::io::Reader> RecordsReader(const Context&) override { return nullptr; }
  void WriteHeader(const model::EntityHeader&) override {}
  void WriteRecord(const plugin_api::Record&) override {}
  void WriteRecordsFromReader(platform::io::Reader&) override {}
};

class EnrichTest : public ::testing::Test {
 protected:
  std::shared_ptr<model::Entity> Stored(const std::string& id, const std::string& text) {
    auto w = storage_->NewWriter(Ctx(), id);
    w->Write(text);
    w->Close();
    auto e = std::make_shared<model::Entity>(model::Entity{.ID = id, .S3Key = id});
    // An empty header, so the entity counts as not yet loaded and Header will read the file.
    e->Header = model::NewEntityHeader();
    e->File = entio::Open(storage_, id);
    return e;
  }
  std::shared_ptr<client::MemoryEntityStorageRepo> storage_ =
      std::make_shared<client::MemoryEntityStorageRepo>();
};

const char kHeader[] = R"({"recordIDs":["a","b"],"edges":["a:0:b:0:R:90"],"duplicates":{}})";

TEST_F(EnrichTest, HeaderReadsOnlyWhereTheGraphIsEmpty) {
  auto loaded = std::make_shared<model::Entity>(model::Entity{.ID = "e0"});
  loaded->Header = model::NewEntityHeader();
  // One node is enough for the header to count as loaded.
  loaded->Header->AddNodes({"x"});
  loaded->File = std::make_shared<BrokenFile>();  // must not be touched
  auto fresh = Stored("e1", std::string(kHeader) + "\n");

  Header(Ctx(), {loaded, fresh}, {model::SkipEdges()});
  EXPECT_THAT(loaded->Header->Nodes(), ElementsAre("x"));
  EXPECT_THAT(fresh->Header->Nodes(), ElementsAre("a", "b"));
  EXPECT_TRUE(fresh->Header->Edges().empty());  // the options reached the reader

  auto broken = std::make_shared<model::Entity>(model::Entity{.ID = "e2"});
  // This entity has no header at all, which must lead to a read just as an empty graph does.
  broken->File = std::make_shared<BrokenFile>();
  auto after = Stored("e3", std::string(kHeader) + "\n");
  EXPECT_THROW(Header(Ctx(), {broken, after}), errors::Error);
  EXPECT_EQ(after->Header->NodeCount(), 0u);  // entities after the failure are left alone
}

TEST_F(EnrichTest, RecordsReplaceTheListOrFailByKind) {
  auto empty = Stored("e1", std::string(kHeader) + "\n");
  // The file of this entity holds no records, so the stale one must go: the list is replaced, not
  // added to or left alone.
  empty->Records.push_back({.ID = "stale"});
  auto full = Stored("e2", std::string(kHeader) + "\n{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  Records(Ctx(), {empty, full});
  EXPECT_TRUE(empty->Records.empty());
  ASSERT_EQ(full->Records.size(), 2u);
  EXPECT_EQ(full->Records[1].ID, "b");

  // The first record is good and the second is malformed, so the read fails after it has already
  // produced a record. The kept entry shows that nothing half read gets into the entity.
  auto bad_line = Stored("e3", std::string(kHeader) + "\n{\"id\":\"a\"}\n{oops\n");
  bad_line->Records.push_back({.ID = "kept"});
  try {
    Records(Ctx(), {bad_line});
    ADD_FAILURE();
  } catch (const errors::Error& err) {
    EXPECT_TRUE(client::IsStoreDamaged(err)) << err.Text();
    EXPECT_FALSE(errors::IsOfType(err, e::EnrichRecordsFailed()));
  }
  ASSERT_EQ(bad_line->Records.size(), 1u);
  EXPECT_EQ(bad_line->Records[0].ID, "kept");

  // A storage failure is not damage, so it must arrive wrapped, with the text of its cause still
  // in it.
  auto unreachable = std::make_shared<model::Entity>(model::Entity{.ID = "e4"});
  unreachable->File = std::make_shared<BrokenFile>();
  try {
    Records(Ctx(), {unreachable});
    ADD_FAILURE();
  } catch (const errors::Error& err) {
    EXPECT_TRUE(errors::IsOfType(err, e::EnrichRecordsFailed())) << err.Text();
    EXPECT_NE(err.Text().find("unreachable storage"), std::string::npos) << err.Text();
  }
}

}  // namespace
}  // namespace core::enrich
