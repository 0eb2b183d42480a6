// The repositories' access to the key-value store: read-write transactions under the
// conflict-retry rule, read-only snapshots, and write-only batches; when commits reach stable
// storage is the store's choice (StoreOptions) unless a write asks to be flushed at once.
//
// A Txn is one of four views, fixed when it is made: a read-write transaction (reads are
// tracked, so a key read here and committed by someone else before this commits makes the commit
// conflict), a locked update (reads of the latest state, writes collected into one batch; see
// RunLocked), a read-only snapshot (writes are refused), or a write-only batch (reads are refused;
// it never conflicts). Errors of the store are plain errors with the store's status text; a commit
// conflict is recognisable with IsConflict.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "server/internal/embedded/store.h"

namespace rocksdb {
class Iterator;
struct ReadOptions;
}  // namespace rocksdb

namespace server::internal::embedded {

class Txn {
 public:
  class Impl;
  explicit Txn(Impl& impl) : impl_(impl) {}

  // The value under key, or nullopt when the key is not there.
  std::optional<std::string> Get(std::string_view key);
  // Calls fn with every key that begins with prefix, in ascending byte order, values unread.
  void ForEachKey(std::string_view prefix, const std::function<void(std::string_view key)>& fn);
  // As ForEachKey for each prefix in turn, through one iterator; i is the prefix's position.
  void ForEachKeyOf(const std::vector<std::string>& prefixes,
                    const std::function<void(size_t i, std::string_view key)>& fn);
  // As ForEachKeyOf for count prefixes, each written by prefix_of into one buffer that every prefix
  // reuses (empty when handed over), and each key handed without its prefix. The prefixes of
  // index or reverse-index pairs (pairprefix.h) are scanned through one iterator, any other
  // through a second one.
  void ForEachPairOf(size_t count,
                     const std::function<void(size_t i, std::string& prefix)>& prefix_of,
                     const std::function<void(size_t i, std::string_view rest)>& fn);
  // As ForEachKey, with each key's value (merged values as a read of the key gives them).
  void ForEachEntry(std::string_view prefix,
                    const std::function<void(std::string_view key, std::string_view value)>& fn);
  void Put(std::string_view key, std::string_view value);
  // Puts head followed by tail as key's value, without joining them first.
  void Put(std::string_view key, std::string_view head, std::string_view tail);
  // Adds value to the key's value by the store's merge (keyset.h).
  void Merge(std::string_view key, std::string_view value);
  // Deleting a missing key is no error.
  void Delete(std::string_view key);

 private:
  // Calls fn at every entry under each prefix in turn, through one iterator.
  void Scan(const std::vector<std::string>& prefixes,
            const std::function<void(size_t i, const rocksdb::Iterator& it)>& fn);
  // A new iterator over this view's state; options.snapshot is set here.
  std::unique_ptr<rocksdb::Iterator> NewIterator(rocksdb::ReadOptions& options);

  Impl& impl_;
};

// When a write reaches stable storage: kStore as the store's flush_every_write says, kNow before
// the call returns.
enum class Flush { kStore, kNow };

// True when error is, or wraps, a commit conflict of a read-write transaction.
bool IsConflict(const platform::errors::Error& error);

// Runs fn in a fresh read-write transaction and commits it, flushed as the store says (an attempt
// that writes nothing commits nothing), up to kMaxConflictRetries
// attempts while the commit conflicts, pausing a short random time that grows with the attempt
// before each repeat. fn's errors and other commit errors end at once. After the last conflict:
// "conflict-retry budget of 100 attempts exhausted in rocksdb transaction: {}". fn must build its
// writes from what it read in this attempt.
void RunWithConflictRetry(Store& store, const std::function<void(Txn&)>& fn);
// Runs fn over the latest state under the store's update lock and applies its writes together in
// one write, flushed as the store says: a read-modify-write without a transaction's tracking and
// commit-time check. Sound only for keys that every writer changes under this lock (the entity
// and record repositories write theirs only here). fn's reads do not see its own writes; fn's
// errors end it and nothing is written. reserve_bytes: room for the writes' encoding taken at once
// (a hint; the batch grows past it when needed).
void RunLocked(Store& store, const std::function<void(Txn&)>& fn, size_t reserve_bytes = 0);
// Runs fn over one consistent snapshot; fn may only read.
void ReadSnapshot(Store& store, const std::function<void(Txn&)>& fn);
// Runs fn over the latest state; fn may only read. Each read through one iterator is consistent in
// itself (one Get; one scan of pair prefixes, however many), but two reads may see different
// states: for callers that read once.
void ReadLatest(Store& store, const std::function<void(Txn&)>& fn);
// Collects fn's writes and applies them together in one write, flushed as flush says; fn may only
// write. reserve_bytes as for RunLocked.
void WriteBatch(Store& store, const std::function<void(Txn&)>& fn, Flush flush = Flush::kStore,
                size_t reserve_bytes = 0);

}  // namespace server::internal::embedded
