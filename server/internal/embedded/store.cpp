#include "server/internal/embedded/store.h"

#include <rocksdb/convenience.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/listener.h>
#include <rocksdb/options.h>
#include <rocksdb/perf_level.h>
#include <rocksdb/table.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/log/log.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/inserthint.h"
#include "server/internal/embedded/keyset.h"
#include "server/internal/embedded/pairprefix.h"
#include "server/internal/embedded/rocks.h"

namespace server::internal::embedded {
namespace {

using platform::concurrency::MutexLock;
using platform::errors::Error;

// Data files of at most 64 MiB bound what one compaction rewrites.
constexpr uint64_t kMaxFileSize = 64ull << 20;
// The write buffer's filter takes this share of its size; data files keep 10 bits per key.
constexpr double kWriteBufferFilterRatio = 0.02;
constexpr double kFilterBitsPerKey = 10;

rocksdb::Options DatabaseOptions(const StoreOptions& store_options) {
  rocksdb::Options options;
  if (store_options.env) options.env = store_options.env.get();
  options.create_if_missing = true;
  // A damaged store stops the open instead of starting with data missing: the MANIFEST records
  // every write-ahead log and its flushed size, so a log that is missing or shorter than flushed
  // is found; a log's records are read strictly, except for a torn last write (a crash cut it
  // short, and nothing after it was flushed); every data file is checked against the MANIFEST.
  options.paranoid_checks = true;
  options.track_and_verify_wals_in_manifest = true;
  options.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
  options.verify_sst_unique_id_in_manifest = true;
  options.target_file_size_base = kMaxFileSize;
  // Most point reads of an assembly look for keys that are not there (a new entity, record or
  // plan), and most scans of an index look for a matching key that no record has: filters over
  // whole keys and over the pairs' prefixes (pairprefix.h) answer them without searching the
  // write buffer or the data files.
  options.prefix_extractor = NewPairPrefixExtractor();
  options.memtable_whole_key_filtering = true;
  options.memtable_prefix_bloom_size_ratio = kWriteBufferFilterRatio;
  // An index pair is placed in the write buffer from where the last pair of its rule went, a
  // journal entry from where the last entry went (inserthint.h): a record's index write is mostly
  // key comparisons of that placing.
  options.memtable_insert_with_hint_prefix_extractor = NewInsertHintExtractor();
  // A record's reverse-index entry is one value that grows by merging key sets into it (keyset.h).
  options.merge_operator = NewKeySetMerge();
  // Data files of the first two levels are written uncompressed: they are rewritten soon (every
  // flush writes level 0, level 0 is merged into level 1 every few flushes), and compressing them
  // took about a third of the processor time of a flush. The levels below, which hold most of a
  // large store for long, are compressed as before (the database's default). Files of either kind
  // read the same.
  options.compression_per_level = {rocksdb::kNoCompression, rocksdb::kNoCompression,
                                   options.compression};
  rocksdb::BlockBasedTableOptions table;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kFilterBitsPerKey));
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  // Writers waiting for their turn sleep instead of spinning: the server runs on few cores, where
  // a spinning writer takes the time of the one it waits for.
  options.enable_write_thread_adaptive_yield = false;
  // Commits are logged into the log's buffer and reach the log file only when the store flushes
  // the log (SyncLog, the periodic and the closing flush: FlushWAL), when a commit is flushed at
  // once, or when the buffer fills: one write of the file per flush instead of one per commit.
  // A commit that was not flushed is lost with the process as it is with the machine, which every
  // write that must survive already allows for (StoreOptions::flush_every_write).
  options.manual_wal_flush = true;
  options.info_log = NewQuietLogger();
  options.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;
  return options;
}

// Runs StoreOptions::before_table_write before each flush of the write buffer into a data file.
// Nothing may escape into the database (which is not exception-safe): a failure is logged and
// marked, and the store then flushes its log no more (a flush already begun still writes its data
// file).
class TableWriteListener : public rocksdb::EventListener {
 public:
  TableWriteListener(std::function<void()> before, std::shared_ptr<std::atomic<bool>> failed)
      : before_(std::move(before)), failed_(std::move(failed)) {}
  const char* Name() const override { return "TableWriteListener"; }
  void OnFlushBegin(rocksdb::DB*, const rocksdb::FlushJobInfo&) override {
    if (failed_->load()) return;
    try {
      before_();
    } catch (const Error& err) {
      failed_->store(true);
      platform::log::Warn().Err(err).Msg(
          "could not flush the entity files before the database wrote a data file: the store's "
          "log is not flushed again in this run");
    }
  }

 private:
  std::function<void()> before_;
  std::shared_ptr<std::atomic<bool>> failed_;
};

// The file beside the database files that names the highest sequence number known to be on stable
// storage. It is written after the flush that made it true and replaced by a rename, so it never
// names more than the log holds; lost or unreadable, it only weakens the check at the next open.
constexpr const char* kFlushedMarkFile = "FLUSHED-SEQUENCE";

// "<sequence> <MANIFEST file name> <its size>": the MANIFEST only grows while a run uses it.
struct FlushedMark {
  uint64_t sequence = 0;
  std::string manifest;
  uint64_t manifest_size = 0;
};

std::optional<FlushedMark> ReadFlushedMark(const std::string& db_path) {
  std::ifstream in(db_path + "/" + kFlushedMarkFile);
  FlushedMark mark;
  if (!(in >> mark.sequence >> mark.manifest >> mark.manifest_size)) return std::nullopt;
  return mark;
}

// A log cut short at a record boundary, or a MANIFEST that lost its later edits, opens without
// complaint but lacks writes that were on stable storage: the mark of the last run finds that. The
// check opens the database read-only, so that nothing is cleaned up on the strength of the damage.
void VerifyFlushedMark(const std::string& path, const StoreOptions& store_options) {
  std::optional<FlushedMark> flushed = ReadFlushedMark(path);
  if (!flushed) return;
  std::error_code ec;
  const uintmax_t manifest_size = std::filesystem::file_size(path + "/" + flushed->manifest, ec);
  if (!ec && manifest_size < flushed->manifest_size) {
    throw platform::errors::Errorf(
        "open rocksdb store at {}: Corruption: {} is shorter than it was ({} of {} bytes)", path,
        flushed->manifest, manifest_size, flushed->manifest_size);
  }
  rocksdb::DB* raw = nullptr;
  rocksdb::Status status = rocksdb::DB::OpenForReadOnly(DatabaseOptions(store_options), path, &raw);
  if (!status.ok()) {
    Error cause = StatusError(status);
    throw platform::errors::Wrapf(cause, "open rocksdb store at {}: {}", path, cause.Text());
  }
  std::unique_ptr<rocksdb::DB> db(raw);
  const uint64_t found = db->GetLatestSequenceNumber();
  db->Close();
  if (found < flushed->sequence) {
    throw platform::errors::Errorf(
        "open rocksdb store at {}: Corruption: the write-ahead log or MANIFEST lacks writes that "
        "were on stable storage (found up to sequence {} of {})",
        path, found, flushed->sequence);
  }
}

// Every block of every data file (data, index, filter and the files' other blocks) is read once
// and checked against its checksum, as the database's own VerifyChecksum does. That one opens each
// file afresh without the unique ID the MANIFEST keeps for it, and so warns of a file opened with
// no ID to verify at every start; here the IDs were checked when the open loaded every file (the
// database keeps them all open: max_open_files stays -1), so the fresh readers are told not to
// expect one. No file is deleted meanwhile.
rocksdb::Status VerifyDataFiles(rocksdb::DB& db, rocksdb::Options options) {
  options.verify_sst_unique_id_in_manifest = false;
  rocksdb::Status status = db.DisableFileDeletions();
  if (!status.ok()) return status;
  std::vector<rocksdb::LiveFileMetaData> files;
  db.GetLiveFilesMetaData(&files);
  const rocksdb::EnvOptions env_options(options);
  for (const rocksdb::LiveFileMetaData& file : files) {
    status = rocksdb::VerifySstFileChecksum(options, env_options, rocksdb::ReadOptions(),
                                            file.directory + "/" + file.relative_filename,
                                            file.largest_seqno);
    if (!status.ok()) break;
  }
  rocksdb::Status enabled = db.EnableFileDeletions(/*force=*/false);
  return status.ok() ? enabled : status;
}

// The database keeps its LOCK file locked while open; a second open meets it.
// Other failures on the LOCK file (a read-only directory, say) are no sign of another user.
bool IsLockHeld(const rocksdb::Status& status) {
  const std::string text = status.ToString();
  return status.IsIOError() && text.find("/LOCK") != std::string::npos &&
         (text.find("temporarily unavailable") != std::string::npos ||
          text.find("No locks available") != std::string::npos ||
          text.find("lock hold by current process") != std::string::npos);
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
  VerifyFlushedMark(path, options);
  auto table_write_failed = std::make_shared<std::atomic<bool>>(false);
  rocksdb::Options db_options = DatabaseOptions(options);
  if (options.before_table_write) {
    db_options.listeners.push_back(
        std::make_shared<TableWriteListener>(options.before_table_write, table_write_failed));
  }
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  rocksdb::Status status = rocksdb::OptimisticTransactionDB::Open(db_options, path, &raw);
  if (!status.ok()) {
    Error cause = StatusError(status);
    if (IsLockHeld(status)) {
      throw platform::errors::Wrapf(cause, "store directory {} is already in use: {}", data_dir,
                                    cause.Text());
    }
    throw platform::errors::Wrapf(cause, "open rocksdb store at {}: {}", path, cause.Text());
  }
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
  // A damaged data file stops the open rather than the first assembly that happens to read the
  // block.
  status = VerifyDataFiles(*db, db_options);
  if (!status.ok()) {
    db->Close();
    Error cause = StatusError(status);
    throw platform::errors::Wrapf(cause, "open rocksdb store at {}: {}", path, cause.Text());
  }
  std::shared_ptr<Store> store(new Store(std::move(db), options));
  store->path_ = path;
  store->table_write_failed_ = std::move(table_write_failed);
  int64_t cleared = ClearEntityLocks(*store);
  if (cleared > 0) {
    platform::log::Warn("cleared entity locks left by an earlier process",
                        {{"count", cleared}, {"path", path}});
  }
  if (!options.entity_files.empty()) {
    store->retirement_ = std::make_unique<Retirement>(*store, options.entity_files);
  }
  store->gc_ = std::thread([s = store.get()] { s->GcLoop(); });
  return store;
}

std::shared_ptr<core::client::EntityFileRemovals> EntityFileRemovalsOf(
    std::shared_ptr<Store> store) {
  Retirement* retirement = store->retirement();
  if (retirement == nullptr) return nullptr;
  return std::shared_ptr<core::client::EntityFileRemovals>(std::move(store), retirement);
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
  // Its last pass writes to the store, so it goes first.
  if (retirement_) retirement_->Close();
  {
    MutexLock lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  changed_.SignalAll();
  if (gc_.joinable()) gc_.join();
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db;
  {
    MutexLock lock(mu_);
    while (users_ != 0) changed_.Wait(mu_);
    db = std::move(db_);
  }
  MarkFlushed(*db);
  rocksdb::Status status = db->Close();
  db.reset();
  Check(status);
}

Store::Handle Store::Acquire() {
  {
    MutexLock lock(mu_);
    if (stop_ || db_ == nullptr) throw Error("store is closed");
    ++users_;
  }
  // The database counts key comparisons and the like per thread unless told not to; nothing here
  // reads those counts, and each count costs a thread-local look-up inside every comparison of
  // the write buffer's inserts and searches. The level is per thread, so every user sets it.
  rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
  return Handle(*this);
}

Store::Handle::~Handle() {
  bool last = false;
  {
    MutexLock lock(store_.mu_);
    // Only Close waits for the handles; waking the background task at every release would cost
    // a switch to it per repository call.
    last = --store_.users_ == 0 && store_.stop_;
  }
  if (last) store_.changed_.SignalAll();
}

rocksdb::OptimisticTransactionDB& Store::Handle::DB() const { return *store_.db_; }

void Store::SyncLog() {
  Handle handle = Acquire();
  const uint64_t wanted = handle.DB().GetLatestSequenceNumber();
  MutexLock lock(sync_mu_);
  for (;;) {
    if (synced_to_ >= wanted) return;
    if (!syncing_) break;
    synced_.Wait(sync_mu_);
  }
  if (WriteFailed()) throw Error("the store's log is not flushed after a failed write");
  syncing_ = true;
  // Every write numbered up to target is in the log (its file or its buffer); the flush carries
  // them.
  const uint64_t target = handle.DB().GetLatestSequenceNumber();
  lock.Unlock();
  const rocksdb::Status status = FlushLog(handle.DB());
  lock.Lock();
  syncing_ = false;
  if (status.ok()) {
    synced_to_ = std::max(synced_to_, target);
    CountSyncedCommit();
  } else {
    // What a failed flush left unwritten is unknown, and a later flush may report success
    // without carrying it: nothing is flushed again in this run.
    write_failed_.store(true);
  }
  synced_.SignalAll();
  Check(status);
}

bool Store::WriteFailed() const {
  return write_failed_.load() || (table_write_failed_ && table_write_failed_->load());
}

void Store::FlushingLog(const std::function<void()>& flush) const {
  if (options_.around_log_flush) {
    options_.around_log_flush(flush);
  } else {
    flush();
  }
}

rocksdb::Status Store::FlushLog(rocksdb::OptimisticTransactionDB& db) const {
  rocksdb::Status status;
  try {
    FlushingLog([&] { status = db.FlushWAL(/*sync=*/true); });
  } catch (const Error& err) {
    status = rocksdb::Status::IOError(err.Text());
  }
  return status;
}

uint64_t Store::LatestSequence() { return Acquire().DB().GetLatestSequenceNumber(); }

uint64_t Store::SyncedTo() const {
  MutexLock lock(sync_mu_);
  return synced_to_;
}

void Store::NoteSynced(uint64_t sequence) {
  MutexLock lock(sync_mu_);
  synced_to_ = std::max(synced_to_, sequence);
}

// The database reclaims the space of overwritten and deleted keys by compaction; one pass compacts
// the whole key range, so tombstones and old versions that background compaction has not reached
// yet are dropped too.
void Store::GcLoop() {
  auto next = std::chrono::steady_clock::now() + options_.gc_interval;
  for (;;) {
    {
      MutexLock lock(mu_);
      auto wake = std::min(next, std::chrono::steady_clock::now() + kFlushedMarkInterval);
      while (!stop_ && changed_.WaitUntil(mu_, wake)) {
      }
      if (stop_) return;
    }
    MarkFlushed(*db_);
    if (std::chrono::steady_clock::now() < next) continue;
    rocksdb::CompactRangeOptions compact;
    compact.exclusive_manual_compaction = false;
    rocksdb::Status status = db_->CompactRange(compact, nullptr, nullptr);
    if (!status.ok()) {
      // The pass compacts; the line keeps the fixed text operators know it by.
      platform::log::Plain(fmt::format("[embedded] value-log GC failed: {}", status.ToString()));
    }
    next += options_.gc_interval;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + options_.gc_interval;  // one pass per tick, no catching up
  }
}

void Store::MarkFlushed(rocksdb::OptimisticTransactionDB& db) {
  if (WriteFailed()) return;
  const uint64_t sequence = db.GetLatestSequenceNumber();
  std::vector<std::string> live;
  uint64_t manifest_size = 0;
  if (!db.GetLiveFiles(live, &manifest_size, false).ok()) return;
  std::string manifest;
  for (const std::string& name : live) {
    if (name.starts_with("/MANIFEST-")) manifest = name.substr(1);
  }
  if (manifest.empty()) return;
  if (sequence == marked_ && manifest_size == marked_manifest_size_) return;
  // Everything up to sequence is in the log; once the log is flushed, it is on stable storage.
  const rocksdb::Status status = FlushLog(db);
  if (status.ok()) {
    CountSyncedCommit();
    NoteSynced(sequence);
  }
  if (!status.ok()) {
    write_failed_.store(true);  // as in SyncLog
    platform::log::Warn()
        .Field("error", status.ToString())
        .Msg("could not flush the write-ahead log");
    return;
  }
  const std::string temp = path_ + "/" + kFlushedMarkFile + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << sequence << ' ' << manifest << ' ' << manifest_size << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path_ + "/" + kFlushedMarkFile, ec);
  if (ec) return;
  marked_ = sequence;
  marked_manifest_size_ = manifest_size;
}

}  // namespace server::internal::embedded
