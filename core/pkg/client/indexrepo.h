// The matching-key index: a set of index values per matching key. Keys and values are stored as
// text without looking inside them. Implementations are safe for concurrent calls.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"

namespace core::client {

class ReverseIndexRepo;

using platform::context::Context;

struct IndexItem {
  std::string MatchingKey;
  std::vector<std::string> Records;  // index values, each beginning with a record reference

  bool operator==(const IndexItem&) const = default;
};

// The values of the keys asked, read into one buffer the answer owns: each item views them, so
// that a caller comparing hundreds of values of a popular key reads them without a string each.
// Moving the answer keeps every view valid.
struct IndexItemViews {
  struct Item {
    size_t key;    // The key's position in the keys asked.
    size_t begin;  // Its values: values[begin, end).
    size_t end;
  };
  std::vector<Item> items;  // One per key asked that has an entry, in the order asked.
  std::vector<std::string_view> values;
  std::vector<char> buffer;  // What values view.
};

// One matching key with its values, as views of texts the caller keeps in place for the call.
struct IndexEntryView {
  std::string_view key;
  std::span<const std::string_view> values;
};

// The entries as strings, keyed as CreateAll takes them (a key given twice keeps its last values).
std::map<std::string, std::vector<std::string>> IndexStringsOf(
    std::span<const IndexEntryView> entries);

class IndexRepo {
 public:
  virtual ~IndexRepo() = default;
  // Adds the values to the key's set, each at most once.
  virtual void Create(const Context& ctx, const std::string& matching_key,
                      const std::vector<std::string>& values) = 0;
  // Adds each key's values, as Create once per key would. The default makes those calls on the
  // shared pool and, when some fail, rethrows the first failure once all have ended (the writes of
  // the others stay); a store that can writes everything in one write, all or nothing.
  virtual void CreateAll(const Context& ctx,
                         const std::map<std::string, std::vector<std::string>>& values_by_key);
  // Adds each key's values here and each record reference's keys to reverse, as CreateAll here
  // and then reverse.CreateAll would: the default makes those two calls. A store that holds both
  // indexes writes all the pairs in one write, all or nothing, so that no stop between two writes
  // leaves an index value without its reverse-index pair.
  virtual void CreateAllWithReverse(
      const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
      ReverseIndexRepo& reverse, const std::map<std::string, std::vector<std::string>>& keys_by_id);
  // As CreateAllWithReverse, each record reference's keys given as views (of values_by_key's
  // keys, say). The default makes them strings for CreateAllWithReverse; a store that copies the
  // keys into its own form anyway reads them from the views.
  virtual void CreateAllWithReverseViews(
      const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
      ReverseIndexRepo& reverse,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id);
  // As CreateAllWithReverseViews, each key's values given as views as well (of an engine's index,
  // say); the keys are distinct. The default makes them strings (IndexStringsOf) for
  // CreateAllWithReverseViews; a store that copies the values into its own form anyway reads them
  // from the views.
  virtual void CreateEntriesWithReverseViews(
      const Context& ctx, std::span<const IndexEntryView> values_by_key, ReverseIndexRepo& reverse,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id);
  // Removes the given values from the key's set; missing keys or values are no error.
  virtual void Delete(const Context& ctx, const std::string& matching_key,
                      const std::vector<std::string>& values) = 0;
  // One item per given key that has an entry, in the order asked (Records may be empty).
  virtual std::vector<IndexItem> FindAllBy(const Context& ctx,
                                           const std::vector<std::string>& matching_keys) = 0;
  // What FindAllBy answers, as views. The default copies FindAllBy's answer into the buffer; a
  // store that keeps its values packed copies them from there.
  virtual IndexItemViews FindAllViews(const Context& ctx,
                                      std::span<const std::string_view> matching_keys);
};

}  // namespace core::client
