// In-memory row repositories: one table under one reader-writer lock each (mu_, which guards
// entries_); the index tables, which hold several entries per record, in parts of their own
// (StringSetShards).
//
// The context is never consulted and nothing waits. Rows are copied in and out, so a caller never
// shares a row with the table. Only the entity locks and "entity {} does not exist" fail. A server
// holds a row per record and per entity and several index entries per record: each row is kept
// packed in one buffer (memory_packing.h), the index entries in MemoryStringSets.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pkg/client/entityrepo.h"
#include "core/pkg/client/indexrepo.h"
#include "core/pkg/client/memory_string_sets.h"
#include "core/pkg/client/recordrepo.h"
#include "core/pkg/client/reverseindexrepo.h"
#include "platform/concurrency/mutex.h"

namespace core::client {

class MemoryEntityRepo : public EntityRepo {
 public:
  void Create(const Context& ctx, const model::EntityEntry& entry) override;
  void Delete(const Context& ctx, const std::string& id) override;
  void EnsureIsLocked(const Context& ctx, const std::string& id, const std::string& lock) override;
  std::vector<model::EntityEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override;
  model::EntityEntry FindLocked(const Context& ctx, const std::string& id,
                                const std::string& lock) override;
  void ReleaseLock(const Context& ctx, const std::string& id) override;
  void Update(const Context& ctx, const std::string& id, const std::string& location,
              int64_t record_count, const std::string& updated) override;
  // The IDs of all rows, in no defined order.
  std::vector<std::string> EntityIDs() const;

 private:
  mutable platform::concurrency::SharedMutex mu_;
  // By entity ID: the other fields of the row, packed.
  std::unordered_map<std::string, std::string> entries_ GUARDED_BY(mu_);
};

class MemoryRecordRepo : public RecordRepo {
 public:
  void Create(const Context& ctx, const model::RecordEntry& entry) override;
  void Delete(const Context& ctx, const std::string& id) override;
  std::vector<model::RecordEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override;
  void UpdateLocation(const Context& ctx, const std::string& id, const std::string& location,
                      const std::string& updated) override;
  // Reads the locations out of the packed rows.
  Locations FindLocations(const Context& ctx, const std::vector<std::string>& ids) override;

 private:
  mutable platform::concurrency::SharedMutex mu_;
  // By record ID: the other fields of the row, packed.
  std::unordered_map<std::string, std::string> entries_ GUARDED_BY(mu_);
};

// A MemoryStringSets split by the hash of the key into kShards parts, each under a reader-writer
// lock of its own. A table that grows rehashes every entry at once, under its lock: one table of
// every index entry would hold its readers (searches) for as long as that takes, which at a
// hundred thousand records is many milliseconds on a busy core. A part holds a small share of the
// keys, and a reader waits only for the writers of the keys it reads. Calls of several keys take
// one part's lock after another, as a repository call of one key each would.
class StringSetShards {
 public:
  static constexpr size_t kShards = 256;

  struct Shard {
    mutable platform::concurrency::SharedMutex mu;
    MemoryStringSets entries GUARDED_BY(mu);
  };

  // With keys_stay, the parts take new keys' buffers from their arenas
  // (MemoryStringSets::KeepKeysInArena): for tables whose keys are seldom erased.
  explicit StringSetShards(bool keys_stay);
  // The part holding key.
  Shard& For(const MemoryStringSets::HashedKey& key) const;

 private:
  std::unique_ptr<Shard[]> shards_;
};

// Keeps a key whose values were all deleted, with an empty list. Values keep the order they came
// in.
class MemoryIndexRepo : public IndexRepo {
 public:
  void Create(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override;
  void Delete(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override;
  std::vector<IndexItem> FindAllBy(const Context& ctx,
                                   const std::vector<std::string>& matching_keys) override;
  // Copies each key's packed values into the answer's buffer at once (one copy per key under the
  // lock, the values cut apart after it).
  IndexItemViews FindAllViews(const Context& ctx,
                              std::span<const std::string_view> matching_keys) override;
  // CreateAll here, then reverse.CreateAllViews: no string made per key.
  void CreateAllWithReverseViews(
      const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
      ReverseIndexRepo& reverse,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) override;
  // Each key's values copied from the views into its entry, then reverse.CreateAllViews: no
  // string made per key or value. A type made from this one takes the default (through Create).
  void CreateEntriesWithReverseViews(
      const Context& ctx, std::span<const IndexEntryView> values_by_key, ReverseIndexRepo& reverse,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) override;

 private:
  // Room made in FindAllViews's buffer per key asked, before the first copy: about what a usual
  // answer holds per key asked (some keys are not found), so that most answers need one block.
  static constexpr size_t kExpectedBytesPerKey = 64;
  static constexpr size_t kFirstBufferUpTo = 960;

  StringSetShards entries_{true};  // by matching key: its index values; never erased
};

class MemoryReverseIndexRepo : public ReverseIndexRepo {
 public:
  void Create(const Context& ctx, const std::string& id,
              const std::vector<std::string>& matching_keys) override;
  void Delete(const Context& ctx, const std::string& id) override;
  ReverseIndexItem Find(const Context& ctx, const std::string& id) override;
  // Copies the keys from the views into the entries.
  void CreateAllViews(
      const Context& ctx,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) override;

 private:
  StringSetShards entries_{false};  // by record reference: its matching keys
};

}  // namespace core::client
