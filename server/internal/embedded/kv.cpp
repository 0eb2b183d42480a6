/*
 * Runs callers' functions over a Txn view of a RocksDB store and commits what they wrote. Each
 * Run, Read or Write function acquires a store handle, fills a Txn::Impl with the transaction,
 * batch or snapshot to use, and hands fn the view; the fields set there decide which reads and
 * writes the view accepts. Writing functions then commit through one helper that flushes the log
 * when asked, and report failures and flushed positions back to the handle. RocksDB statuses
 * become errors in a single place, which is also what lets the retry loop recognise a conflict.
 */
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "core/pkg/client/storedamage.h"
#include "server/internal/embedded/pairprefix.h"
#include "server/internal/embedded/rocks.h"

namespace server::internal::embedded {
namespace {

using platform::errors::Error;

// One shared object that StatusError wraps and IsConflict looks for, so a conflict is recognised
// by identity in the error chain and not by its text.
const Error& ConflictSentinel() {
  static const Error sentinel("transaction conflict");
  return sentinel;
}

// The smallest key above every key that begins with prefix; empty when there is none.
std::string PrefixEnd(std::string_view prefix) {
  // For "idx/" the result is "idx0", since '0' is the byte after '/'. A trailing 0xff cannot be
  // raised and is cut off first, so "a\xff" gives "b"; a prefix of nothing but 0xff bytes ends up
  // empty, meaning no upper bound.
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) end.pop_back();
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

// A short random pause before repeat n, so that runs that keep meeting each other drift apart
// instead of spinning: up to n × 100 µs, at most 5 ms.
void BackOff(int attempt) {
  thread_local std::mt19937 rng{std::random_device{}()};
  // Attempt 3 waits between 0 and 300 µs; from attempt 50 on the ceiling stays at 5000 µs.
  auto ceiling = std::min<int64_t>(int64_t{attempt} * 100, 5000);
  std::uniform_int_distribution<int64_t> pick(0, ceiling);
  std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
}

rocksdb::WriteOptions Writes(bool sync) {
  rocksdb::WriteOptions options;
  options.sync = sync;
  return options;
}

// Runs commit, flushed to stable storage when sync (then as a flush of the log, Store::Handle::
// Flushing); a failure to flush what must precede it fails the store's writes.
rocksdb::Status Committed(const Store::Handle& handle, bool sync,
                          const std::function<rocksdb::Status()>& commit) {
  if (!sync) return commit();
  rocksdb::Status status;
  try {
    // The commit's own status leaves the lambda through the captured variable and is for the
    // caller to judge. Only an Error thrown by the flushing itself lands in the catch, where the
    // store is marked before the error goes on.
    handle.Flushing([&] { status = commit(); });
  } catch (const Error&) {
    handle.WriteFailed();
    throw;
  }
  return status;
}

}  // namespace

Error StatusError(const rocksdb::Status& status) {
  // An optimistic commit reports Busy when a tracked key was changed, and TryAgain when the
  // memtables no longer reach back far enough to check. Both are cured by running again from a new
  // snapshot, so both count as conflicts.
  if (status.IsBusy() || status.IsTryAgain()) {
    return platform::errors::Wrapf(ConflictSentinel(), "{}", status.ToString());
  }
  // Damage and lack of space wrap the client package's own errors, so that callers above the store
  // can tell them apart without knowing RocksDB.
  if (status.IsCorruption()) {
    return platform::errors::Wrapf(core::client::StoreDamaged(), "{}", status.ToString());
  }
  if (status.IsNoSpace()) {
    return platform::errors::Wrapf(core::client::StoreOutOfSpace(), "the store is out of space: {}",
                                   status.ToString());
  }
  return Error(status.ToString());
}

void Check(const rocksdb::Status& status) {
  if (!status.ok()) throw StatusError(status);
}

bool IsConflict(const Error& error) { return platform::errors::Is(error, ConflictSentinel()); }

std::optional<std::string> Txn::Get(std::string_view key) {
  std::string value;
  rocksdb::Status status;
  if (impl_.txn != nullptr) {
    rocksdb::ReadOptions options;
    options.snapshot = impl_.txn->GetSnapshot();
    // GetForUpdate also records the key for the check at commit, even when the key is missing, so
    // someone else creating it in the meantime is a conflict too.
    status = impl_.txn->GetForUpdate(options, rocksdb::Slice(key.data(), key.size()), &value);
  } else if (impl_.snapshot != nullptr || impl_.latest) {
    rocksdb::ReadOptions options;
    // For a view of the latest state the snapshot is null, which RocksDB takes as the state at the
    // time of the call.
    options.snapshot = impl_.snapshot;
    status = impl_.db->Get(options, rocksdb::Slice(key.data(), key.size()), &value);
  } else {
    throw Error("a write-only batch cannot read");
  }
  // Must come before Check, which would turn a missing key into an error.
  if (status.IsNotFound()) return std::nullopt;
  Check(status);
  return value;
}

std::unique_ptr<rocksdb::Iterator> Txn::NewIterator(rocksdb::ReadOptions& options) {
  if (impl_.txn != nullptr) {
    options.snapshot = impl_.txn->GetSnapshot();
    // The transaction's iterator lays its own uncommitted writes over the snapshot. Keys met in a
    // scan are not recorded for the commit check as those read by Get are.
    return std::unique_ptr<rocksdb::Iterator>(impl_.txn->GetIterator(options));
  }
  if (impl_.snapshot != nullptr || impl_.latest) {
    options.snapshot = impl_.snapshot;
    return std::unique_ptr<rocksdb::Iterator>(impl_.db->NewIterator(options));
  }
  throw Error("a write-only batch cannot read");
}

void Txn::ForEachKey(std::string_view prefix, const std::function<void(std::string_view key)>& fn) {
  ForEachKeyOf({std::string(prefix)}, [&](size_t, std::string_view key) { fn(key); });
}

void Txn::ForEachKeyOf(const std::vector<std::string>& prefixes,
                       const std::function<void(size_t i, std::string_view key)>& fn) {
  Scan(prefixes, [&](size_t i, const rocksdb::Iterator& it) {
    // The view points into the iterator and ends with its next step, so fn must copy a key that it
    // wants to keep.
    fn(i, std::string_view(it.key().data(), it.key().size()));
  });
}

void Txn::ForEachPairOf(size_t count,
                        const std::function<void(size_t i, std::string& prefix)>& prefix_of,
                        const std::function<void(size_t i, std::string_view rest)>& fn) {
  if (count == 0) return;
  // The filters of the pairs' prefixes serve the pairs' scans; any other scan runs in total order.
  std::unique_ptr<rocksdb::Iterator> pairs;
  std::unique_ptr<rocksdb::Iterator> others;
  std::string prefix;
  for (size_t i = 0; i < count; ++i) {
    prefix.clear();
    prefix_of(i, prefix);
    // The read options are fixed when an iterator is made, so the two kinds of scan cannot share
    // one. Each is made on first use and then kept for later prefixes of its kind.
    std::unique_ptr<rocksdb::Iterator>& it = IsPairPrefix(prefix) ? pairs : others;
    if (it == nullptr) {
      rocksdb::ReadOptions options;
      options.prefix_same_as_start = &it == &pairs;
      options.total_order_seek = &it == &others;
      it = NewIterator(options);
    }
    const rocksdb::Slice start(prefix.data(), prefix.size());
    for (it->Seek(start); it->Valid(); it->Next()) {
      const rocksdb::Slice key = it->key();
      // Neither iterator has an upper bound here, so this test is what ends a total-order scan at
      // its prefix.
      if (!key.starts_with(start)) break;
      fn(i, std::string_view(key.data() + start.size(), key.size() - start.size()));
    }
    // An iterator becomes invalid both at the end and on a read error; without this check a failed
    // scan would pass for a short one.
    Check(it->status());
  }
}

void Txn::ForEachEntry(
    std::string_view prefix,
    const std::function<void(std::string_view key, std::string_view value)>& fn) {
  Scan({std::string(prefix)}, [&](size_t, const rocksdb::Iterator& it) {
    fn(std::string_view(it.key().data(), it.key().size()),
       std::string_view(it.value().data(), it.value().size()));
  });
}

void Txn::Scan(const std::vector<std::string>& prefixes,
               const std::function<void(size_t i, const rocksdb::Iterator& it)>& fn) {
  if (prefixes.empty()) return;
  rocksdb::ReadOptions options;
  // The pairs' prefixes are the filters' prefixes: a scan of one consults them and ends where the
  // prefix does. Any other scan runs in total order, bounded above when it has one prefix.
  bool pairs = true;
  // One iterator serves the whole list, so a single prefix of another kind puts all of them into
  // total order.
  for (const std::string& prefix : prefixes) pairs = pairs && IsPairPrefix(prefix);
  // RocksDB keeps only a pointer to the bound, so end and upper are declared before the iterator
  // and outlive it.
  std::string end;
  rocksdb::Slice upper;
  if (pairs) {
    options.prefix_same_as_start = true;
  } else {
    options.total_order_seek = true;
    // With several prefixes, the end of one would cut off those that sort after it.
    if (prefixes.size() == 1) end = PrefixEnd(prefixes.front());
    if (!end.empty()) {
      upper = rocksdb::Slice(end);
      options.iterate_upper_bound = &upper;
    }
  }
  std::unique_ptr<rocksdb::Iterator> it = NewIterator(options);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    rocksdb::Slice start(prefixes[i].data(), prefixes[i].size());
    for (it->Seek(start); it->Valid() && it->key().starts_with(start); it->Next()) fn(i, *it);
    Check(it->status());
  }
}

namespace {

// Runs one write on what the transaction writes to: its optimistic transaction or its batch, which
// take the same calls.
template <class Write>
void WriteThrough(const Txn::Impl& impl, const Write& write) {
  if (impl.txn != nullptr) {
    Check(write(*impl.txn));
  } else if (impl.batch != nullptr) {
    Check(write(*impl.batch));
  } else {
    throw Error("a read-only snapshot cannot write");
  }
}

}  // namespace

void Txn::Put(std::string_view key, std::string_view value) {
  const rocksdb::Slice k(key.data(), key.size());
  const rocksdb::Slice v(value.data(), value.size());
  // The generic lambda is compiled once for the transaction and once for the batch, which have no
  // common type here but the same call.
  WriteThrough(impl_, [&](auto& to) { return to.Put(k, v); });
}

void Txn::Put(std::string_view key, std::string_view head, std::string_view tail) {
  rocksdb::Slice k(key.data(), key.size());
  const rocksdb::Slice parts[] = {rocksdb::Slice(head.data(), head.size()),
                                  rocksdb::Slice(tail.data(), tail.size())};
  const rocksdb::SliceParts key_parts(&k, 1);
  const rocksdb::SliceParts value_parts(parts, 2);
  WriteThrough(impl_, [&](auto& to) { return to.Put(key_parts, value_parts); });
}

void Txn::Merge(std::string_view key, std::string_view value) {
  const rocksdb::Slice k(key.data(), key.size());
  const rocksdb::Slice v(value.data(), value.size());
  WriteThrough(impl_, [&](auto& to) { return to.Merge(k, v); });
}

void Txn::Delete(std::string_view key) {
  const rocksdb::Slice k(key.data(), key.size());
  WriteThrough(impl_, [&](auto& to) { return to.Delete(k); });
}

void RunWithConflictRetry(Store& store, const std::function<void(Txn&)>& fn) {
  Store::Handle handle = store.Acquire();
  rocksdb::OptimisticTransactionOptions txn_options;
  // Gives every attempt a snapshot taken at its start, which Get and NewIterator read from and
  // against which the commit checks the tracked keys.
  txn_options.set_snapshot = true;
  const bool sync = handle.FlushEveryWrite();
  std::unique_ptr<rocksdb::Transaction> txn;
  for (int attempt = 1;; ++attempt) {
    // The previous attempt's transaction object is handed back to be reused: release gives up
    // ownership before reset takes the returned pointer. On the first pass it is null and RocksDB
    // makes a new one.
    txn.reset(handle.DB().BeginTransaction(Writes(sync), txn_options, txn.release()));
    Txn::Impl impl;
    impl.db = &handle.DB();
    impl.txn = txn.get();
    Txn view(impl);
    try {
      fn(view);
      // An attempt that decided to write nothing has nothing to commit or flush; what it read
      // held at its snapshot.
      if (txn->GetNumPuts() + txn->GetNumDeletes() + txn->GetNumMerges() == 0) return;
      // Taken before the commit, so it only covers writes that were in the log before this flush.
      // A number read afterwards could include another thread's write that the flush did not
      // reach.
      const uint64_t before = handle.DB().GetLatestSequenceNumber();
      rocksdb::Status status = Committed(handle, sync, [&] { return txn->Commit(); });
      // A conflict says nothing about the health of the store and must not mark its writes as
      // failed; any other commit error does, before Check throws.
      if (!status.ok() && !status.IsBusy() && !status.IsTryAgain()) handle.WriteFailed();
      Check(status);
      if (sync) handle.Synced(before);
      return;
    } catch (const Error& err) {
      // Reads inside fn are taken from the snapshot, so only the commit can conflict; a conflict
      // status from anywhere is still the same case.
      if (!IsConflict(err)) throw;
      if (attempt >= kMaxConflictRetries) {
        throw platform::errors::Wrapf(
            err, "conflict-retry budget of {} attempts exhausted in rocksdb transaction: {}",
            kMaxConflictRetries, err.Text());
      }
    }
    // Drops the attempt's writes and tracked keys before the pause, so the next run of fn starts
    // with nothing left over.
    txn->Rollback();
    BackOff(attempt);
  }
}

void RunLocked(Store& store, const std::function<void(Txn&)>& fn, size_t reserve_bytes) {
  Store::Handle handle = store.Acquire();
  rocksdb::WriteBatch batch(reserve_bytes);
  // Held from fn's first read until the write is done, so no other RunLocked can change a value
  // between its reading and its replacement.
  platform::concurrency::MutexLock lock(store.update_mu());
  Txn::Impl impl;
  impl.db = &handle.DB();
  impl.batch = &batch;
  // Reads go to the database while writes gather in the batch. If a key holds 1 and fn puts 2, a
  // Get later in the same fn still returns 1.
  impl.latest = true;
  Txn view(impl);
  fn(view);
  if (batch.Count() == 0) return;
  const bool sync = handle.FlushEveryWrite();
  const uint64_t before = handle.DB().GetLatestSequenceNumber();
  rocksdb::Status status =
      Committed(handle, sync, [&] { return handle.DB().Write(Writes(sync), &batch); });
  if (!status.ok()) handle.WriteFailed();
  Check(status);
  if (sync) handle.Synced(before);
}

void ReadSnapshot(Store& store, const std::function<void(Txn&)>& fn) {
  Store::Handle handle = store.Acquire();
  // Declared after the handle, so the snapshot is released while the handle is still held.
  rocksdb::ManagedSnapshot snapshot(&handle.DB());
  Txn::Impl impl;
  impl.db = &handle.DB();
  impl.snapshot = snapshot.snapshot();
  Txn view(impl);
  fn(view);
}

void ReadLatest(Store& store, const std::function<void(Txn&)>& fn) {
  Store::Handle handle = store.Acquire();
  Txn::Impl impl;
  impl.db = &handle.DB();
  // No snapshot is pinned, so each Get or new iterator picks its own state.
  impl.latest = true;
  Txn view(impl);
  fn(view);
}

void WriteBatch(Store& store, const std::function<void(Txn&)>& fn, Flush flush,
                size_t reserve_bytes) {
  Store::Handle handle = store.Acquire();
  rocksdb::WriteBatch batch(reserve_bytes);
  Txn::Impl impl;
  impl.db = &handle.DB();
  // With neither a transaction, a snapshot nor latest set, the view's reads throw, and no lock is
  // needed since the writes cannot depend on anything read through it.
  impl.batch = &batch;
  Txn view(impl);
  fn(view);
  // A caller can ask for more durability than the store's setting but not for less: kStore on a
  // store that flushes every write is still flushed.
  const bool sync = flush == Flush::kNow || handle.FlushEveryWrite();
  const uint64_t before = handle.DB().GetLatestSequenceNumber();
  rocksdb::Status status =
      Committed(handle, sync, [&] { return handle.DB().Write(Writes(sync), &batch); });
  if (!status.ok()) handle.WriteFailed();
  Check(status);
  if (sync) handle.Synced(before);
}

}  // namespace server::internal::embedded
