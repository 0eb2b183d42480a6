#include "server/internal/embedded/store.h"

#include <rocksdb/options.h>

#include <filesystem>

#include "platform/log/log.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/rocks.h"

namespace server::internal::embedded {
namespace {

using platform::errors::Error;

// Data files of at most 64 MiB bound what one compaction rewrites.
constexpr uint64_t kMaxFileSize = 64ull << 20;

rocksdb::Options DatabaseOptions() {
  rocksdb::Options options;
  options.create_if_missing = true;
  options.paranoid_checks = true;
  options.target_file_size_base = kMaxFileSize;
  options.info_log = NewQuietLogger();
  options.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;
  return options;
}

// The database keeps its LOCK file locked while open; a second open meets it.
bool IsLockHeld(const rocksdb::Status& status) {
  return status.IsIOError() && status.ToString().find("/LOCK") != std::string::npos;
}

}  // namespace

std::shared_ptr<Store> Open(const std::string& data_dir, StoreOptions options) {
  std::string path = (std::filesystem::path(data_dir) / kDatabaseDir).lexically_normal().string();
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    throw platform::errors::Wrapf(Error(ec.message()), "open rocksdb store at {}: {}", path,
                                  ec.message());
  }
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  rocksdb::Status status = rocksdb::OptimisticTransactionDB::Open(DatabaseOptions(), path, &raw);
  if (!status.ok()) {
    Error cause = StatusError(status);
    if (IsLockHeld(status)) {
      throw platform::errors::Wrapf(cause, "store directory {} is already in use: {}", data_dir,
                                    cause.Text());
    }
    throw platform::errors::Wrapf(cause, "open rocksdb store at {}: {}", path, cause.Text());
  }
  std::shared_ptr<Store> store(
      new Store(std::unique_ptr<rocksdb::OptimisticTransactionDB>(raw), options));
  int64_t cleared = ClearEntityLocks(*store);
  if (cleared > 0) {
    platform::log::Warn("cleared entity locks left by an earlier process",
                        {{"count", cleared}, {"path", path}});
  }
  store->gc_ = std::thread([s = store.get()] { s->GcLoop(); });
  return store;
}

Store::Store(std::unique_ptr<rocksdb::OptimisticTransactionDB> db, StoreOptions options)
    : options_(options), db_(std::move(db)) {}

Store::~Store() {
  try {
    Close();
  } catch (const Error&) {
    // Closing at destruction has no one to report to.
  }
}

void Store::Close() {
  {
    std::unique_lock lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  changed_.notify_all();
  if (gc_.joinable()) gc_.join();
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return users_ == 0; });
    db = std::move(db_);
  }
  rocksdb::Status status = db->Close();
  db.reset();
  Check(status);
}

Store::Handle Store::Acquire() {
  std::unique_lock lock(mu_);
  if (stop_ || db_ == nullptr) throw Error("store is closed");
  ++users_;
  return Handle(*this);
}

Store::Handle::~Handle() {
  {
    std::unique_lock lock(store_.mu_);
    --store_.users_;
  }
  store_.changed_.notify_all();
}

rocksdb::OptimisticTransactionDB& Store::Handle::DB() const { return *store_.db_; }

void Store::Handle::CountSyncedCommit() const {
  store_.synced_commits_.fetch_add(1, std::memory_order_relaxed);
}

// The database reclaims the space of overwritten and deleted keys by compaction; one pass compacts
// the whole key range, so tombstones and old versions that background compaction has not reached
// yet are dropped too.
void Store::GcLoop() {
  auto next = std::chrono::steady_clock::now() + options_.gc_interval;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (changed_.wait_until(lock, next, [this] { return stop_; })) return;
    }
    rocksdb::CompactRangeOptions compact;
    compact.exclusive_manual_compaction = false;
    rocksdb::Status status = db_->CompactRange(compact, nullptr, nullptr);
    if (!status.ok()) {
      platform::log::Plain(fmt::format("[embedded] value-log GC failed: {}", status.ToString()));
    }
    next += options_.gc_interval;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + options_.gc_interval;  // one pass per tick, no catching up
  }
}

}  // namespace server::internal::embedded
