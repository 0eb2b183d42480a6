#include "server/internal/embedded/indexrepo.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/internal/embedded/indexwrites.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/keyset.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {
namespace {

// Every key is built (and checked) before anything is written.
std::vector<std::string> PairKeys(std::string (*build)(std::string_view, std::string_view),
                                  const std::string& first,
                                  const std::vector<std::string>& seconds) {
  std::vector<std::string> keys;
  keys.reserve(seconds.size());
  for (const auto& second : seconds) keys.push_back(build(first, second));
  return keys;
}

// Writes what was added in one batch; nothing for nothing.
void Write(Store& store, const IndexWrites& writes) {
  if (writes.empty()) return;
  WriteBatch(store, [&](Txn& txn) { writes.WriteTo(txn); });
}

}  // namespace

void IndexRepo::Create(const Context&, const std::string& matching_key,
                       const std::vector<std::string>& values) {
  if (values.empty()) return;
  auto keys = PairKeys(IndexPairKey, matching_key, values);
  WriteBatch(*store_, [&](Txn& txn) {
    for (const auto& key : keys) txn.Put(key, {});
  });
}

void IndexRepo::CreateAll(const Context&,
                          const std::map<std::string, std::vector<std::string>>& values_by_key) {
  IndexWrites writes;
  writes.AddPairs(values_by_key);
  Write(*store_, writes);
}

void IndexRepo::CreateAllWithReverse(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
    core::client::ReverseIndexRepo& reverse,
    const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  const auto* same = dynamic_cast<const ReverseIndexRepo*>(&reverse);
  if (same == nullptr || same->store() != store_.get()) {
    core::client::IndexRepo::CreateAllWithReverse(ctx, values_by_key, reverse, keys_by_id);
    return;
  }
  IndexWrites writes;
  writes.AddPairs(values_by_key);
  writes.AddReverse(keys_by_id);
  Write(*store_, writes);
}

void IndexRepo::Delete(const Context&, const std::string& matching_key,
                       const std::vector<std::string>& values) {
  if (values.empty()) return;
  auto keys = PairKeys(IndexPairKey, matching_key, values);
  WriteBatch(*store_, [&](Txn& txn) {
    for (const auto& key : keys) txn.Delete(key);
  });
}

namespace {

// Calls fn with every index value of each key, the keys in the order given, all read from one
// state, with one buffer for the prefixes. The pairs of keys that are not empty are read through
// one iterator, which is a consistent state without a snapshot of its own.
template <typename Keys>
void ScanValues(Store& store, const Keys& matching_keys,
                const std::function<void(size_t i, std::string_view value)>& fn) {
  if (matching_keys.empty()) return;
  auto scan = [&](Txn& txn) {
    txn.ForEachPairOf(
        matching_keys.size(),
        [&](size_t i, std::string& prefix) { AppendIndexKeyPrefix(prefix, matching_keys[i]); }, fn);
  };
  const bool one_iterator = std::none_of(matching_keys.begin(), matching_keys.end(),
                                         [](const auto& key) { return key.empty(); });
  if (one_iterator) {
    ReadLatest(store, scan);
  } else {
    ReadSnapshot(store, scan);
  }
}

}  // namespace

std::vector<core::client::IndexItem> IndexRepo::FindAllBy(
    const Context&, const std::vector<std::string>& matching_keys) {
  std::vector<core::client::IndexItem> out;
  out.reserve(matching_keys.size());
  std::vector<std::vector<std::string>> values(matching_keys.size());
  ScanValues(*store_, matching_keys,
             [&](size_t i, std::string_view value) { values[i].emplace_back(value); });
  for (size_t i = 0; i < matching_keys.size(); ++i) {
    if (!values[i].empty()) out.push_back({matching_keys[i], std::move(values[i])});
  }
  return out;
}

core::client::IndexItemViews IndexRepo::FindAllViews(
    const Context&, std::span<const std::string_view> matching_keys) {
  core::client::IndexItemViews out;
  // Each value's place in the buffer; its view is made once the buffer has stopped growing.
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
  // Room for the usual answer (a few values per key, most keys without any) taken at once, below
  // the sizes that make the allocator sort its freed chunks.
  constexpr size_t kUsualBytes = 960;
  out.buffer.reserve(kUsualBytes);
  out.items.reserve(matching_keys.size());
  spans.reserve(matching_keys.size());
  ScanValues(*store_, matching_keys, [&](size_t i, std::string_view value) {
    // The scan takes the keys in the order asked, so the values of one key come together.
    if (out.items.empty() || out.items.back().key != i) {
      out.items.push_back({i, spans.size(), spans.size()});
    }
    spans.emplace_back(out.buffer.size(), value.size());
    out.buffer.insert(out.buffer.end(), value.begin(), value.end());
    out.items.back().end = spans.size();
  });
  out.values.reserve(spans.size());
  for (const auto& [at, size] : spans) out.values.emplace_back(out.buffer.data() + at, size);
  return out;
}

void ReverseIndexRepo::Create(const Context&, const std::string& id,
                              const std::vector<std::string>& matching_keys) {
  IndexWrites writes;
  writes.AddReverse({{id, matching_keys}});
  Write(*store_, writes);
}

void ReverseIndexRepo::CreateAll(
    const Context&, const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  IndexWrites writes;
  writes.AddReverse(keys_by_id);
  Write(*store_, writes);
}

void ReverseIndexRepo::Delete(const Context&, const std::string& id) {
  std::string prefix = RIndexKeyPrefix(id);
  RunWithConflictRetry(*store_, [&](Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey(prefix, [&](std::string_view key) { keys.emplace_back(key); });
    // Deleting inside the scan would change what it walks over.
    for (const auto& key : keys) txn.Delete(key);
  });
}

core::client::ReverseIndexItem ReverseIndexRepo::Find(const Context&, const std::string& id) {
  const std::string prefix = RIndexKeyPrefix(id);
  core::client::ReverseIndexItem item;
  std::vector<std::string>& keys = item.MatchingKeys;
  ReadSnapshot(*store_, [&](Txn& txn) {
    txn.ForEachEntry(prefix, [&](std::string_view key, std::string_view value) {
      if (key.size() == prefix.size() && !value.empty()) {
        DecodeKeySet(value, keys);
      } else {
        keys.emplace_back(key.substr(prefix.size()));  // a pair of the older form
      }
    });
  });
  // The entry comes first (its key sorts before every pair of the record), in order itself; a
  // record that has both forms needs them joined.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (!keys.empty()) item.ID = id;
  return item;
}

std::shared_ptr<IndexRepo> NewIndexRepo(std::shared_ptr<Store> store) {
  return std::make_shared<IndexRepo>(std::move(store));
}

std::shared_ptr<ReverseIndexRepo> NewReverseIndexRepo(std::shared_ptr<Store> store) {
  return std::make_shared<ReverseIndexRepo>(std::move(store));
}

}  // namespace server::internal::embedded
