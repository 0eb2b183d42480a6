/*
 * Keeps entity rows, record rows and both index tables in memory as packed strings. Entity and
 * record calls work under their table's one lock; a change to a stored row unpacks it, sets the
 * fields and packs it again within one writer lock, so no other writer comes between. Index calls
 * hash the key, pick its part with StringSetShards::For and lock that part alone. A call of
 * several index keys therefore locks key by key, and a reader may see some of its writes before
 * the others.
 */
#include "core/pkg/client/memory_repos.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <typeinfo>
#include <unordered_set>

#include "core/pkg/client/memory_packing.h"
#include "platform/errors/errors.h"

namespace core::client {

namespace {

// An entity row without its ID: S3Key, RecordCount, Created, Updated, Lock.
std::string PackEntityEntry(const model::EntityEntry& entry) {
  // The buffer carries no field names, so the order here must match UnpackEntityEntry exactly. A
  // RecordCount of 300 becomes the two bytes AC 02; a negative one takes ten bytes and comes back
  // unchanged through the casts.
  std::string out;
  // Only a first size: the lengths and the count need some bytes too, and the string grows when
  // they do not fit.
  out.reserve(entry.S3Key.size() + entry.Created.size() + entry.Updated.size() + entry.Lock.size() +
              16);
  packing::AppendItem(out, entry.S3Key);
  packing::AppendNumber(out, static_cast<uint64_t>(entry.RecordCount));
  packing::AppendItem(out, entry.Created);
  packing::AppendItem(out, entry.Updated);
  packing::AppendItem(out, entry.Lock);
  return out;
}

model::EntityEntry UnpackEntityEntry(const std::string& id, std::string_view packed) {
  model::EntityEntry entry;
  // Each read moves pos to the start of the next field, so the reads must stay separate statements
  // in the packed order.
  size_t pos = 0;
  entry.ID = id;
  entry.S3Key = packing::ReadItem(packed, pos);
  entry.RecordCount = static_cast<int64_t>(packing::ReadNumber(packed.data(), pos));
  entry.Created = packing::ReadItem(packed, pos);
  entry.Updated = packing::ReadItem(packed, pos);
  entry.Lock = packing::ReadItem(packed, pos);
  return entry;
}

// A record row without its ID: Version, Location, Created, Updated.
std::string PackRecordEntry(const model::RecordEntry& entry) {
  // The same order as in UnpackRecordEntry. Version comes first, which FindLocations relies on to
  // reach Location without unpacking the whole row.
  std::string out;
  out.reserve(entry.Location.size() + entry.Created.size() + entry.Updated.size() + 16);
  packing::AppendNumber(out, static_cast<uint64_t>(entry.Version));
  packing::AppendItem(out, entry.Location);
  packing::AppendItem(out, entry.Created);
  packing::AppendItem(out, entry.Updated);
  return out;
}

model::RecordEntry UnpackRecordEntry(const std::string& id, std::string_view packed) {
  model::RecordEntry entry;
  size_t pos = 0;
  entry.ID = id;
  entry.Version = static_cast<int64_t>(packing::ReadNumber(packed.data(), pos));
  entry.Location = packing::ReadItem(packed, pos);
  entry.Created = packing::ReadItem(packed, pos);
  entry.Updated = packing::ReadItem(packed, pos);
  return entry;
}

}  // namespace

void MemoryEntityRepo::Create(const Context&, const model::EntityEntry& entry) {
  // Packed before the lock is taken, so readers wait only for the insertion.
  std::string packed = PackEntityEntry(entry);
  platform::concurrency::WriterLock lock(mu_);
  // A row already stored under this ID is replaced whole, its lock included.
  entries_.insert_or_assign(entry.ID, std::move(packed));
}

void MemoryEntityRepo::Delete(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  entries_.erase(id);
}

std::optional<LockConflict> MemoryEntityRepo::EnsureIsLocked(const Context&, const std::string& id,
                                                             const std::string& lock_id) {
  platform::concurrency::WriterLock lock(mu_);
  auto it = entries_.find(id);
  // Unlike FindLocked, this call makes no row for an unknown ID.
  if (it == entries_.end()) throw platform::errors::Errorf("entity {} does not exist", id);
  model::EntityEntry row = UnpackEntityEntry(id, it->second);
  // A free row is taken for lock_id and stored. A row lock_id holds already passes unchanged, and
  // one held by another is reported as a returned conflict, not thrown.
  if (row.Lock.empty()) {
    row.Lock = lock_id;
    it->second = PackEntityEntry(row);
  } else if (row.Lock != lock_id) {
    return LockConflict{.entity_id = id, .holder = row.Lock};
  }
  return std::nullopt;
}

std::vector<model::EntityEntry> MemoryEntityRepo::FindAllBy(const Context&,
                                                            const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<model::EntityEntry> out;
  // The answer follows the order of ids and leaves out unknown ones, so it may be shorter than
  // ids: match rows by their ID, not by position. An ID given twice yields its row twice.
  for (const auto& id : ids) {
    if (auto it = entries_.find(id); it != entries_.end()) {
      out.push_back(UnpackEntityEntry(id, it->second));
    }
  }
  return out;
}

Locking<model::EntityEntry> MemoryEntityRepo::FindLocked(const Context&, const std::string& id,
                                                         const std::string& lock_id) {
  // The writer lock covers look-up and change together, so of two runs asking for the same free
  // entity just one gets it. With lock "A" on a new ID, a row locked by "A" is stored; a later
  // call with "B" gets a conflict naming "A", while "A" itself gets the row again.
  platform::concurrency::WriterLock lock(mu_);
  // A slot made here holds an empty string, which is no packed row: it must not be unpacked, and
  // has to be filled before the lock ends.
  auto [it, inserted] = entries_.try_emplace(id);
  model::EntityEntry row;
  if (inserted) {
    row.ID = id;
    row.Lock = lock_id;
  } else {
    row = UnpackEntityEntry(id, it->second);
    if (!row.Lock.empty()) {
      if (row.Lock != lock_id) return LockConflict{.entity_id = id, .holder = row.Lock};
      return row;
    }
    row.Lock = lock_id;
  }
  it->second = PackEntityEntry(row);
  return row;
}

void MemoryEntityRepo::ReleaseLock(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  // An unknown ID is given an unlocked row with default fields. The holder is not compared: the
  // lock is cleared whoever has it.
  auto [it, inserted] = entries_.try_emplace(id);
  model::EntityEntry row;
  if (!inserted) row = UnpackEntityEntry(id, it->second);
  row.Lock.clear();
  it->second = PackEntityEntry(row);
}

void MemoryEntityRepo::Update(const Context&, const std::string& id, const std::string& location,
                              int64_t record_count, const std::string& updated) {
  platform::concurrency::WriterLock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(id);
  model::EntityEntry row;
  // Starting from the stored row keeps Created and Lock, which this call does not set. For an
  // unknown ID a new row is stored, with both left empty.
  if (!inserted) row = UnpackEntityEntry(id, it->second);
  row.S3Key = location;
  row.RecordCount = record_count;
  row.Updated = updated;
  it->second = PackEntityEntry(row);
}

std::vector<std::string> MemoryEntityRepo::EntityIDs() const {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, row] : entries_) ids.push_back(id);
  return ids;
}

void MemoryRecordRepo::Create(const Context&, const model::RecordEntry& entry) {
  // As for entities, packing comes before the lock and an existing row is replaced whole.
  std::string packed = PackRecordEntry(entry);
  platform::concurrency::WriterLock lock(mu_);
  entries_.insert_or_assign(entry.ID, std::move(packed));
}

void MemoryRecordRepo::Delete(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  entries_.erase(id);
}

std::vector<model::RecordEntry> MemoryRecordRepo::FindAllBy(const Context&,
                                                            const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<model::RecordEntry> out;
  for (const auto& id : ids) {
    if (auto it = entries_.find(id); it != entries_.end()) {
      out.push_back(UnpackRecordEntry(id, it->second));
    }
  }
  return out;
}

RecordRepo::Locations MemoryRecordRepo::FindLocations(const Context&,
                                                      const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  Locations out;
  // Views into the packed rows, which stay put while the lock is held.
  std::unordered_set<std::string_view> seen;
  // found counts IDs, distinct lists each location once in the order first met. With a and b at
  // L1, c at L2 and x unknown, the IDs a, b, c, x give found 3 and distinct L1, L2.
  for (const auto& id : ids) {
    auto it = entries_.find(id);
    if (it == entries_.end()) continue;
    ++out.found;
    const std::string_view packed = it->second;
    size_t pos = 0;
    packing::ReadNumber(packed.data(), pos);  // the version
    const std::string_view location = packing::ReadItem(packed, pos);
    if (seen.insert(location).second) out.distinct.emplace_back(location);
  }
  return out;
}

void MemoryRecordRepo::UpdateLocation(const Context&, const std::string& id,
                                      const std::string& location, const std::string& updated) {
  platform::concurrency::WriterLock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(id);
  model::RecordEntry row;
  // Version and Created are carried over from the stored row; an unknown ID gets a new row with
  // their defaults.
  if (!inserted) row = UnpackRecordEntry(id, it->second);
  row.Location = location;
  row.Updated = updated;
  it->second = PackRecordEntry(row);
}

StringSetShards::StringSetShards(bool keys_stay) : shards_(std::make_unique<Shard[]>(kShards)) {
  if (!keys_stay) return;
  for (size_t i = 0; i < kShards; ++i) {
    // No other thread can know the part yet; the lock is taken because entries is declared as
    // guarded by mu.
    platform::concurrency::WriterLock lock(shards_[i].mu);
    shards_[i].entries.KeepKeysInArena();
  }
}

StringSetShards::Shard& StringSetShards::For(const MemoryStringSets::HashedKey& key) const {
  // The high bits of a multiplicative mix: the parts' own tables use the low and the top bits of
  // the hash.
  const uint64_t mixed = key.hash * 0x9E3779B97F4A7C15ULL;
  // With 256 parts this picks bits 32 to 39 of the product, which wraps at 64 bits. A hash of 1
  // gives 0x9E3779B9 after the shift and so part 0xB9, 185.
  return shards_[(mixed >> 32) % kShards];
}

void MemoryIndexRepo::Create(const Context&, const std::string& matching_key,
                             const std::vector<std::string>& values) {
  // Hashed once, before the lock; the same hash then picks the part and serves the look-up inside
  // it.
  const MemoryStringSets::HashedKey key(matching_key);
  StringSetShards::Shard& shard = entries_.For(key);
  platform::concurrency::WriterLock lock(shard.mu);
  shard.entries.Add(key, values);
}

void MemoryIndexRepo::Delete(const Context&, const std::string& matching_key,
                             const std::vector<std::string>& values) {
  const MemoryStringSets::HashedKey key(matching_key);
  StringSetShards::Shard& shard = entries_.For(key);
  platform::concurrency::WriterLock lock(shard.mu);
  shard.entries.Remove(key, values);
}

std::vector<IndexItem> MemoryIndexRepo::FindAllBy(const Context&,
                                                  const std::vector<std::string>& matching_keys) {
  std::vector<IndexItem> out;
  for (const auto& text : matching_keys) {
    const MemoryStringSets::HashedKey key(text);
    const StringSetShards::Shard& shard = entries_.For(key);
    // Held for one key at a time, so the answer is no single snapshot: a writer may change a later
    // key after an earlier one was read.
    platform::concurrency::ReaderLock lock(shard.mu);
    // A key never written gives no item, whereas one whose values were all deleted gives an item
    // with an empty list.
    if (auto values = shard.entries.Find(key)) out.push_back({text, std::move(*values)});
  }
  return out;
}

void MemoryIndexRepo::CreateAllWithReverseViews(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
    ReverseIndexRepo& reverse,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  // The index goes first and the reverse index second, without a common lock. In between, a reader
  // can find a value whose reverse entry is not there yet, and if the first call throws, the
  // second does not run.
  CreateAll(ctx, values_by_key);
  reverse.CreateAllViews(ctx, keys_by_id);
}

void MemoryIndexRepo::CreateEntriesWithReverseViews(
    const Context& ctx, std::span<const IndexEntryView> values_by_key, ReverseIndexRepo& reverse,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  // A repository made from this one may watch or fail the writes of single keys (Create): it is
  // served as the interface says, through Create.
  if (typeid(*this) != typeid(MemoryIndexRepo)) {
    // The qualified name calls the interface's default; a plain call could be dispatched back to
    // this method and never end.
    IndexRepo::CreateEntriesWithReverseViews(ctx, values_by_key, reverse, keys_by_id);
    return;
  }
  for (const IndexEntryView& entry : values_by_key) {
    const MemoryStringSets::HashedKey key(entry.key);
    StringSetShards::Shard& shard = entries_.For(key);
    platform::concurrency::WriterLock lock(shard.mu);
    shard.entries.AddViews(key, entry.values);
  }
  reverse.CreateAllViews(ctx, keys_by_id);
}

IndexItemViews MemoryIndexRepo::FindAllViews(const Context&,
                                             std::span<const std::string_view> matching_keys) {
  IndexItemViews out;
  out.items.reserve(matching_keys.size());
  // Room for a usual answer at once: growing from nothing would copy the buffer several times,
  // each time a bigger block. Below 1 KiB, though: a request of that size or more is dearer to the
  // allocator (it gathers the small blocks freed before), and an answer that needs it grows there.
  out.buffer.reserve(std::min(matching_keys.size() * kExpectedBytesPerKey, kFirstBufferUpTo));
  // Per item found, until the buffer is complete: where its packed values begin in the buffer, in
  // begin (its values are cut apart after the lock).
  for (size_t k = 0; k < matching_keys.size(); ++k) {
    const MemoryStringSets::HashedKey key(matching_keys[k]);
    const StringSetShards::Shard& shard = entries_.For(key);
    platform::concurrency::ReaderLock lock(shard.mu);
    std::optional<std::string_view> found = shard.entries.FindPacked(key);
    if (!found) continue;
    // Items exist only for keys found, and k tells which key each one answers. The begin stored is
    // the buffer's size before the copy; end is filled in below.
    out.items.push_back({k, out.buffer.size(), 0});
    // Copied while the lock is held, since found points into the part's own storage.
    out.buffer.insert(out.buffer.end(), found->begin(), found->end());
  }
  // Taken only now that the buffer has stopped growing, as growth may move its bytes.
  const std::string_view buffer(out.buffer.data(), out.buffer.size());
  size_t values = 0;
  // Walks the packed values once just to count them, so that the list of values is allocated a
  // single time.
  for (size_t pos = 0; pos < buffer.size(); ++values) packing::ReadItem(buffer, pos);
  out.values.reserve(values);
  // Turns byte offsets into positions in values. Say the first key holds "ab" and "c" (5 bytes
  // with lengths), the second is unknown and the third holds "d" (2 bytes): begins of 0 and 5 in a
  // buffer of 7 become the ranges 0 to 2 and 2 to 3. Going forward matters, because each item
  // needs the next one's begin while it is still a byte offset.
  for (size_t i = 0; i < out.items.size(); ++i) {
    IndexItemViews::Item& item = out.items[i];
    const size_t packed_at = item.begin;
    const size_t end = i + 1 < out.items.size() ? out.items[i + 1].begin : buffer.size();
    item.begin = out.values.size();
    MemoryStringSets::UnpackInto(buffer.substr(packed_at, end - packed_at), out.values);
    item.end = out.values.size();
  }
  return out;
}

void MemoryReverseIndexRepo::Create(const Context&, const std::string& id,
                                    const std::vector<std::string>& matching_keys) {
  const MemoryStringSets::HashedKey key(id);
  StringSetShards::Shard& shard = entries_.For(key);
  platform::concurrency::WriterLock lock(shard.mu);
  shard.entries.Add(key, matching_keys);
}

void MemoryReverseIndexRepo::CreateAllViews(
    const Context&, const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  for (const auto& [id, keys] : keys_by_id) {
    const MemoryStringSets::HashedKey key(id);
    StringSetShards::Shard& shard = entries_.For(key);
    platform::concurrency::WriterLock lock(shard.mu);
    // The keys are copied, so the strings behind the views need to live only for this call.
    shard.entries.AddViews(key, keys);
  }
}

void MemoryReverseIndexRepo::Delete(const Context&, const std::string& id) {
  const MemoryStringSets::HashedKey key(id);
  StringSetShards::Shard& shard = entries_.For(key);
  platform::concurrency::WriterLock lock(shard.mu);
  // Drops the record's entry altogether, where MemoryIndexRepo::Delete keeps a key left without
  // values.
  shard.entries.Erase(key);
}

ReverseIndexItem MemoryReverseIndexRepo::Find(const Context&, const std::string& id) {
  const MemoryStringSets::HashedKey key(id);
  const StringSetShards::Shard& shard = entries_.For(key);
  platform::concurrency::ReaderLock lock(shard.mu);
  auto keys = shard.entries.Find(key);
  // An unknown ID gives a default item, which does not carry the ID asked for.
  if (!keys) return {};
  return {id, std::move(*keys)};
}

}  // namespace core::client
