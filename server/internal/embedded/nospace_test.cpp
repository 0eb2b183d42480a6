// A store whose disk fills up: the write that does not fit fails with the out-of-space error, and
// what was stored before is still there when the store opens again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>

#include "core/pkg/client/storedamage.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/store.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded {
namespace {

// Files whose writes fail with "no space" while full is set, and whose flushes fail while
// failing_flushes is set.
class FillableFile : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  FillableFile(std::unique_ptr<rocksdb::FSWritableFile> file, const std::atomic<bool>& full,
               const std::atomic<bool>& failing_flushes)
      : FSWritableFileOwnerWrapper(std::move(file)),
        full_(full),
        failing_flushes_(failing_flushes) {}
  rocksdb::IOStatus Sync(const rocksdb::IOOptions& options,
                         rocksdb::IODebugContext* debug) override {
    if (failing_flushes_) return rocksdb::IOStatus::IOError("the test disk lost a flush");
    return target()->Sync(options, debug);
  }
  rocksdb::IOStatus Fsync(const rocksdb::IOOptions& options,
                          rocksdb::IODebugContext* debug) override {
    if (failing_flushes_) return rocksdb::IOStatus::IOError("the test disk lost a flush");
    return target()->Fsync(options, debug);
  }
  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                           rocksdb::IODebugContext* debug) override {
    if (full_) return rocksdb::IOStatus::NoSpace("the test disk is full");
    return target()->Append(data, options, debug);
  }
  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                           const rocksdb::DataVerificationInfo& info,
                           rocksdb::IODebugContext* debug) override {
    if (full_) return rocksdb::IOStatus::NoSpace("the test disk is full");
    return target()->Append(data, options, info, debug);
  }

 private:
  const std::atomic<bool>& full_;
  const std::atomic<bool>& failing_flushes_;
};

class FillableDisk : public rocksdb::FileSystemWrapper {
 public:
  FillableDisk() : FileSystemWrapper(rocksdb::FileSystem::Default()) {}
  const char* Name() const override { return "FillableDisk"; }
  rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* file,
                                    rocksdb::IODebugContext* debug) override {
    rocksdb::IOStatus status = target()->NewWritableFile(name, options, file, debug);
    if (status.ok()) {
      *file = std::make_unique<FillableFile>(std::move(*file), full, failing_flushes);
    }
    return status;
  }

  std::atomic<bool> full{false};
  std::atomic<bool> failing_flushes{false};
};

plugin_api::dispatcher::AssembleEvent OneRecord(const std::string& id) {
  plugin_api::Record record;
  record.ID = id;
  record.Data = platform::json::Json{{"lastName", "Meier"}};
  record.Meta = plugin_api::RecordMeta{};
  return plugin_api::dispatcher::NewAssembleEvent({record});
}

TEST(OutOfSpace, RefusesTheAppendThatDoesNotFitAndKeepsWhatWasStored) {
  testing::TempDir dir;
  const Context ctx = Context::Background();
  auto disk = std::make_shared<FillableDisk>();
  std::shared_ptr<rocksdb::Env> env = rocksdb::NewCompositeEnv(disk);
  std::string kept;
  {
    auto store = Open(dir.path(), {.flush_every_write = false, .env = env});
    EventJournal journal(store);
    kept = journal.Append(ctx, OneRecord("a"));
    disk->full = true;
    for (const char* id : {"b", "c"}) {
      try {
        journal.Append(ctx, OneRecord(id));
        ADD_FAILURE() << "an append on a full disk succeeded";
      } catch (const platform::errors::Error& err) {
        EXPECT_TRUE(core::client::IsStoreOutOfSpace(err)) << err.Text();
        EXPECT_THAT(err.Text(), ::testing::StartsWith("the store is out of space: "));
      }
    }
    disk->full = false;
    try {
      store->Close();
    } catch (const platform::errors::Error&) {
      // A store that met a full disk may report it again when it closes.
    }
  }
  auto store = Open(dir.path());
  EventJournal journal(store);
  auto entries = journal.Entries(ctx);
  // The first refused append was logged before its flush found the disk full, so it may have been
  // stored all the same (the client, without an answer, sends it again); the store refused every
  // write after that failure.
  ASSERT_GE(entries.size(), 1u);
  ASSERT_LE(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, kept);
  if (entries.size() == 2) {
    EXPECT_EQ(entries[1].second.Records().at(0).ID, "b");
  }
}

// A flush of the log that fails leaves unknown what reached the disk: the append is refused, and
// no later flush is trusted to carry it, even once the disk flushes again.
TEST(FailedFlush, RefusesTheAppendAndEveryLaterFlush) {
  testing::TempDir dir;
  const Context ctx = Context::Background();
  auto disk = std::make_shared<FillableDisk>();
  std::shared_ptr<rocksdb::Env> env = rocksdb::NewCompositeEnv(disk);
  auto store = Open(dir.path(), {.flush_every_write = false, .env = env});
  EventJournal journal(store);
  journal.Append(ctx, OneRecord("a"));
  disk->failing_flushes = true;
  EXPECT_THROW(journal.Append(ctx, OneRecord("b")), platform::errors::Error);
  EXPECT_TRUE(store->WriteFailed());
  disk->failing_flushes = false;
  EXPECT_THROW(journal.Append(ctx, OneRecord("c")), platform::errors::Error);
  EXPECT_THROW(store->SyncLog(), platform::errors::Error);
  try {
    store->Close();
  } catch (const platform::errors::Error&) {
    // A store whose flush failed may report it again when it closes.
  }
}

}  // namespace
}  // namespace server::internal::embedded
