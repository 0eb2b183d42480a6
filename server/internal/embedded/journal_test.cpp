// The event journal: append order across a reopen, round trip of both event kinds, removal, and
// entries that cannot be read back.
#include "server/internal/embedded/journal.h"

#include <gtest/gtest.h>

#include "platform/context/deferred_flush.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded {
namespace {

namespace dispatcher = plugin_api::dispatcher;

const Context kJournalCtx = Context::Background();

// Builds an event of one record, the same shape for every test here, so that only the ID tells the
// entries apart. The lastName value is there to be compared after the round trip through the
// stored JSON.
dispatcher::AssembleEvent RecordsEvent(const std::string& id) {
  plugin_api::Record record;
  record.ID = id;
  record.Data = platform::json::Json{{"lastName", "Meier"}};
  record.Meta = plugin_api::RecordMeta{};
  return dispatcher::NewAssembleEvent({record});
}

TEST(EventJournal, KeepsEntriesInAppendOrderAcrossAReopen) {
  testing::TempDir dir;
  std::string first;
  {
    // The inner scope ends the first journal and its store before the same directory is opened
    // again, so what is read below comes from the files and not from memory.
    auto store = Open(dir.path());
    EventJournal journal(store);
    first = journal.Append(kJournalCtx, RecordsEvent("a"));
    dispatcher::DisassembleInput request;
    request.RecordIDs = {"a"};
    journal.Append(kJournalCtx, dispatcher::NewDisassembleEvent(request));
    store->Close();
  }
  auto store = Open(dir.path());
  EventJournal journal(store);
  // The new journal has to find the highest stored number by itself. If it started over, this
  // append would reuse an earlier key and the size check of 3 below would fail.
  const std::string third = journal.Append(kJournalCtx, RecordsEvent("b"));
  // Comparing the keys as strings is enough, because the sequence number is padded to a fixed
  // width.
  EXPECT_LT(first, third);

  auto entries = journal.Entries(kJournalCtx);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, first);
  EXPECT_EQ(entries[0].second.Records().at(0).ID, "a");
  EXPECT_EQ(entries[0].second.Records().at(0).Data["lastName"], "Meier");
  EXPECT_EQ(entries[1].second.Type, dispatcher::kDisassemble);
  EXPECT_EQ(entries[1].second.DisassembleRequest().RecordIDs, std::vector<std::string>{"a"});
  EXPECT_EQ(entries[2].first, third);

  journal.Remove(kJournalCtx, first);
  journal.Remove(kJournalCtx, first);  // twice is no error
  entries = journal.Entries(kJournalCtx);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, third);
}

// Appends made under a context with a DeferredFlush leave their flush to it: one flush, run before
// the request is answered, puts all of them on stable storage.
TEST(EventJournal, AppendsOfOneRequestShareItsDeferredFlush) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  EventJournal journal(store);
  auto flush = std::make_shared<platform::context::DeferredFlush>();
  const Context request = platform::context::WithDeferredFlush(kJournalCtx, flush);
  journal.Append(request, RecordsEvent("a"));
  journal.Append(request, RecordsEvent("b"));
  // Read after both appends and before the flush, so the number covers both entries. The flush may
  // reach further than that, hence the comparison with at least.
  const uint64_t written = store->LatestSequence();
  flush->Run();
  EXPECT_GE(store->SyncedTo(), written);
  EXPECT_EQ(journal.Entries(kJournalCtx).size(), 2u);
}

TEST(EventJournal, DropsAnEntryThatCannotBeRead) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  EventJournal journal(store);
  const std::string good = journal.Append(kJournalCtx, RecordsEvent("a"));
  // Plants the entry past the journal, under a key of the normal 20-digit form, so that it is the
  // value and not the key that Entries has to reject.
  WriteBatch(*store, [](Txn& txn) {
    txn.Put(std::string(kJournalPrefix) + "00000000000000000007", R"({"type":"NONE"})");
  });
  auto entries = journal.Entries(kJournalCtx);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, good);
  // A second reading must give the same result, so dropping the bad entry has not touched the good
  // one.
  EXPECT_EQ(journal.Entries(kJournalCtx).size(), 1u);
}

}  // namespace
}  // namespace server::internal::embedded
