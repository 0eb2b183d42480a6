/*
 * Gives both index interfaces default bulk operations built on their single-key calls. Writes
 * funnel down: views are copied into strings, CreateAllWithReverse splits the work between the two
 * indexes, and each CreateAll ends in one Create per map entry. IndexRepo's steps call each other
 * through virtual methods, so a store that overrides a lower step is also reached from the ones
 * above it. Reads run through FindAllBy, whose strings FindAllViews packs into one buffer.
 */
#include "core/pkg/client/indexrepo.h"

#include <exception>
#include <functional>

#include "core/pkg/client/reverseindexrepo.h"
#include "platform/errors/errors.h"

namespace core::client {
namespace {

// Runs create once per entry, in order, and then rethrows the first failure: a failing entry does
// not keep the others from being written. The writes are quick (in memory), so handing them to
// other threads would cost more than it saves.
void CreateEach(
    const std::map<std::string, std::vector<std::string>>& entries,
    const std::function<void(const std::string&, const std::vector<std::string>&)>& create) {
  // Holds the exception itself, so its type survives the rethrow. If b and c of a, b, c both fail,
  // the caller gets b's exception and c's is dropped; nothing here undoes a.
  std::exception_ptr first_failure;
  for (const auto& entry : entries) {
    try {
      create(entry.first, entry.second);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

std::map<std::string, std::vector<std::string>> StringsOf(
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& [id, views] : keys_by_id) {
    keys.emplace(id, std::vector<std::string>(views.begin(), views.end()));
  }
  return keys;
}

}  // namespace

std::map<std::string, std::vector<std::string>> IndexStringsOf(
    std::span<const IndexEntryView> entries) {
  std::map<std::string, std::vector<std::string>> out;
  for (const IndexEntryView& entry : entries) {
    // Assigning replaces what an earlier entry left: (k, [a, b]) followed by (k, [c]) gives k ->
    // [c]. An emplace would keep [a, b] instead.
    out[std::string(entry.key)].assign(entry.values.begin(), entry.values.end());
  }
  return out;
}

void IndexRepo::CreateAll(const Context& ctx,
                          const std::map<std::string, std::vector<std::string>>& values_by_key) {
  CreateEach(values_by_key, [&](const std::string& key, const std::vector<std::string>& values) {
    Create(ctx, key, values);
  });
}

void IndexRepo::CreateAllWithReverse(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
    ReverseIndexRepo& reverse, const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  // When this throws, reverse is not called at all, yet values already added here are not taken
  // back.
  CreateAll(ctx, values_by_key);
  reverse.CreateAll(ctx, keys_by_id);
}

void IndexRepo::CreateAllWithReverseViews(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
    ReverseIndexRepo& reverse,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  CreateAllWithReverse(ctx, values_by_key, reverse, StringsOf(keys_by_id));
}

void IndexRepo::CreateEntriesWithReverseViews(
    const Context& ctx, std::span<const IndexEntryView> values_by_key, ReverseIndexRepo& reverse,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  CreateAllWithReverseViews(ctx, IndexStringsOf(values_by_key), reverse, keys_by_id);
}

void ReverseIndexRepo::CreateAll(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  CreateEach(keys_by_id, [&](const std::string& id, const std::vector<std::string>& keys) {
    Create(ctx, id, keys);
  });
}

void ReverseIndexRepo::CreateAllViews(
    const Context& ctx, const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  CreateAll(ctx, StringsOf(keys_by_id));
}

IndexItemViews IndexRepo::FindAllViews(const Context& ctx,
                                       std::span<const std::string_view> matching_keys) {
  std::vector<IndexItem> found =
      FindAllBy(ctx, std::vector<std::string>(matching_keys.begin(), matching_keys.end()));
  IndexItemViews out;
  size_t bytes = 0;
  size_t values = 0;
  for (const IndexItem& item : found) {
    values += item.Records.size();
    for (const std::string& value : item.Records) bytes += value.size();
  }
  // The views made below point into this buffer, so it must not reallocate while they are added.
  // Values "ab" and "cde" reserve 5 bytes and are viewed at offsets 0 and 2.
  out.buffer.reserve(bytes);
  out.values.reserve(values);
  out.items.reserve(found.size());
  size_t key = 0;
  for (const IndexItem& item : found) {
    // The items come in the order asked, each key once.
    while (key < matching_keys.size() && matching_keys[key] != item.MatchingKey) ++key;
    // The cursor only moves forward, so asking [a, b] and being answered [b, a] matches b at 1,
    // then runs out looking for a.
    if (key == matching_keys.size()) {
      throw platform::errors::Errorf("index repository answered key {} out of order",
                                     item.MatchingKey);
    }
    const size_t begin = out.values.size();
    for (const std::string& value : item.Records) {
      const size_t at = out.buffer.size();
      out.buffer.insert(out.buffer.end(), value.begin(), value.end());
      out.values.emplace_back(out.buffer.data() + at, value.size());
    }
    // Stepping past the match keeps one position from serving two items. Asked [a, b, c] with no
    // entry for b, the items carry keys 0 and 2; an item without records gets begin == end.
    out.items.push_back({key++, begin, out.values.size()});
  }
  return out;
}

}  // namespace core::client
