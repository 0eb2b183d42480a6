#include "server/cmd/local/storecheck/check.h"

#include <fmt/format.h>
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "core/pkg/client/fs_storage.h"
#include "core/pkg/model/entry.h"
#include "core/pkg/model/header.h"
#include "graph/decoder.h"
#include "ozt/index/index.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/keyset.h"
#include "server/internal/embedded/pairprefix.h"
#include "server/internal/embedded/store.h"

namespace server::cmd::local::storecheck {
namespace {

namespace embedded = server::internal::embedded;
using platform::errors::Error;
using platform::text::Quote;

// Filters are read whatever their bits per key; the cache holds the blocks the look-ups read.
constexpr double kFilterBitsPerKey = 10;
constexpr size_t kBlockCacheBytes = 64 << 20;

std::string_view View(const rocksdb::Slice& s) { return {s.data(), s.size()}; }

// Every key under prefix with its value, the prefix cut off the key.
void Scan(rocksdb::DB& db, std::string_view prefix,
          const std::function<void(std::string_view key, std::string_view value)>& fn) {
  rocksdb::ReadOptions read;
  read.total_order_seek = true;  // past the pairs' prefixes that the filters know
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(read));
  rocksdb::Slice start(prefix.data(), prefix.size());
  for (it->Seek(start); it->Valid() && it->key().starts_with(start); it->Next()) {
    fn(View(it->key()).substr(prefix.size()), View(it->value()));
  }
  if (!it->status().ok())
    throw Error("scan " + std::string(prefix) + ": " + it->status().ToString());
}

// The two parts of a pair key's rest, split at the separator.
std::pair<std::string, std::string> SplitPair(std::string_view rest) {
  size_t at = rest.find(embedded::kSep);
  if (at == std::string_view::npos) return {std::string(rest), std::string()};
  return {std::string(rest.substr(0, at)), std::string(rest.substr(at + 1))};
}

// The record reference of an index value (its first part), or nullopt when the value does not
// split (with the reason in error, when given).
std::optional<std::string> ReferenceOf(std::string_view value, std::string* error = nullptr) {
  try {
    return ozt::index::SplitParts(value).front();
  } catch (const Error& err) {
    if (error) *error = err.Text();
    return std::nullopt;
  }
}

// Every index value with its matching key, in stored order; reference_of answers the value's
// record reference (or nullopt to pass it over), and each distinct (matching key, reference) is
// handed to pair once. A key's values are adjacent in the scan, so only one key's references are
// held at a time.
void ScanIndexPairs(
    rocksdb::DB& db,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view value)>&
        reference_of,
    const std::function<void(const std::string& key, const std::string& ref)>& pair) {
  std::string current;
  std::set<std::string> refs;  // of current
  Scan(db, embedded::kIndexPrefix, [&](std::string_view rest, std::string_view) {
    size_t at = rest.find(embedded::kSep);
    std::string_view key = rest.substr(0, at);
    std::string_view value =
        at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    if (key != current) {
      current = key;
      refs.clear();
    }
    std::optional<std::string> ref = reference_of(key, value);
    if (ref && refs.insert(*ref).second) pair(current, *ref);
  });
}

// A seek within one matching key's values: the data files whose filters lack the key are passed.
rocksdb::ReadOptions SamePrefix() {
  rocksdb::ReadOptions read;
  read.prefix_same_as_start = true;
  return read;
}

// Whether the index holds a value of the record reference ref under a matching key: the values
// whose text begins with the escaped reference are looked at, in one seek of a kept iterator.
class IndexProbe {
 public:
  explicit IndexProbe(rocksdb::DB& db) : it_(db.NewIterator(SamePrefix())) {}

  bool Has(const std::string& ref, std::string_view key) {
    std::string start(embedded::kIndexPrefix);
    start.append(key);
    start += embedded::kSep;
    const size_t value_at = start.size();
    start += ozt::index::EscapePart(ref);
    const rocksdb::Slice from(start);
    for (it_->Seek(from); it_->Valid() && it_->key().starts_with(from); it_->Next()) {
      // A value that does not split is reported by the scan of the index.
      if (ReferenceOf(View(it_->key()).substr(value_at)) == ref) return true;
    }
    if (!it_->status().ok()) throw Error("look up index values: " + it_->status().ToString());
    return false;
  }

 private:
  std::unique_ptr<rocksdb::Iterator> it_;
};

// Whether the reverse index holds (ref, key), in the record's entry or as a pair of the older
// form; an entry without keys stands for the empty key, as its scan reads it.
bool HasReversePair(rocksdb::DB& db, const std::string& ref, const std::string& key) {
  std::string entry(embedded::kRIndexPrefix);
  entry += ref;
  entry += embedded::kSep;
  std::string value;
  auto get = [&](const std::string& at) {
    rocksdb::Status status = db.Get(rocksdb::ReadOptions(), at, &value);
    if (status.IsNotFound()) return false;
    if (!status.ok()) throw Error("look up reverse-index pairs: " + status.ToString());
    return true;
  };
  if (get(entry)) {
    if (value.empty()) {
      if (key.empty()) return true;
    } else {
      std::vector<std::string> keys;
      embedded::DecodeKeySet(value, keys);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
    }
  }
  return !key.empty() && get(entry + key);
}

// Decodes an entity file's header line as an assembly reads it; answers an error text, or empty.
std::string HeaderDamage(std::string_view line) {
  try {
    ::graph::Decoder in(line);
    core::model::NewEntityHeader()->UnmarshalJSONFrom(in);
  } catch (const Error& err) {
    return "damaged: its header line does not decode: " + err.Text();
  } catch (const std::exception& err) {
    return "damaged: its header line does not decode: " + std::string(err.what());
  }
  return "";
}

// The IDs of the records an entity file holds (every line after the header, which must decode),
// or an error text.
std::variant<std::set<std::string>, std::string> FileRecords(
    core::client::FSEntityStorageRepo& files, const std::string& key) {
  auto ctx = platform::context::WithTimeout(platform::context::Context::Background(),
                                            std::chrono::seconds(10))
                 .first;
  std::string text;
  try {
    auto reader = files.NewReader(ctx, key);
    text = platform::io::ReadAll(*reader);
    reader->Close();
  } catch (const Error& err) {
    return "unreadable: " + err.Text();
  }
  std::set<std::string> ids;
  size_t start = text.find('\n');
  if (start == std::string::npos) return "no header line";
  if (std::string damage = HeaderDamage(std::string_view(text).substr(0, start)); !damage.empty()) {
    return damage;
  }
  for (++start; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    try {
      platform::json::Json line = platform::json::Parse(text.substr(start, end - start));
      ids.insert(line.at("id").get<std::string>());
    } catch (const std::exception& err) {
      return "record line does not decode: " + std::string(err.what());
    }
    start = end + 1;
  }
  return ids;
}

}  // namespace

Report Check(const std::string& data_dir) {
  std::string db_path = (std::filesystem::path(data_dir) / embedded::kDatabaseDir).string();
  rocksdb::Options options;
  options.create_if_missing = false;
  options.paranoid_checks = true;
  options.merge_operator = embedded::NewKeySetMerge();
  // The store's filters (over whole keys and the pairs' prefixes) answer most look-ups of the
  // comparison below without reading a data block; the cache bounds what blocks are kept.
  options.prefix_extractor = embedded::NewPairPrefixExtractor();
  rocksdb::BlockBasedTableOptions table;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kFilterBitsPerKey));
  table.block_cache = rocksdb::NewLRUCache(kBlockCacheBytes);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  rocksdb::DB* raw = nullptr;
  rocksdb::Status status = rocksdb::DB::OpenForReadOnly(options, db_path, &raw);
  if (!status.ok()) throw Error("open " + db_path + " read-only: " + status.ToString());
  std::unique_ptr<rocksdb::DB> db(raw);
  core::client::FSEntityStorageRepo files((std::filesystem::path(data_dir) / "entities").string());

  Report report;
  auto problem = [&](std::string text) { report.problems.push_back(std::move(text)); };

  std::map<std::string, core::model::EntityEntry> entities;
  Scan(*db, embedded::kEntityPrefix, [&](std::string_view id, std::string_view value) {
    auto entry = core::model::UnmarshalEntityEntry(platform::json::Parse(value));
    if (!entry.Lock.empty()) {
      problem(fmt::format("entity {} is locked by {}", Quote(id), Quote(entry.Lock)));
    }
    entities.emplace(std::string(id), std::move(entry));
  });
  report.entities = static_cast<int64_t>(entities.size());

  std::map<std::string, std::variant<std::set<std::string>, std::string>> held;  // by entity ID
  std::set<std::string> records;
  Scan(*db, embedded::kRecordPrefix, [&](std::string_view id, std::string_view value) {
    auto entry = core::model::UnmarshalRecordEntry(platform::json::Parse(value));
    records.emplace(id);
    auto entity = entities.find(entry.Location);
    if (entity == entities.end()) {
      problem(fmt::format("record {} names entity {}, which has no row", Quote(id),
                          Quote(entry.Location)));
      return;
    }
    const std::string& key = entity->second.S3Key;
    auto found = held.find(entry.Location);
    if (found == held.end()) {
      std::variant<std::set<std::string>, std::string> content = std::string("without a file");
      if (!key.empty()) content = FileRecords(files, key);
      found = held.emplace(entry.Location, std::move(content)).first;
    }
    if (const auto* error = std::get_if<std::string>(&found->second)) {
      problem(fmt::format("record {} is in entity {}, whose file {} is {}", Quote(id),
                          Quote(entry.Location), Quote(key), *error));
    } else if (std::get<0>(found->second).count(std::string(id)) == 0) {
      problem(fmt::format("record {} is in entity {}, whose file {} does not hold it", Quote(id),
                          Quote(entry.Location), Quote(key)));
    }
  });
  report.records = static_cast<int64_t>(records.size());

  // The index and the reverse index are compared through look-ups in the database, not by
  // holding either in memory (a large store has tens of values per record): the reverse index's
  // pairs are looked up in the index one by one; the index's pairs are only counted, and looked up
  // in the reverse index when some of them were not met there.
  int64_t indexed = 0;  // (record reference, matching key) pairs of the index
  ScanIndexPairs(
      *db,
      [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
        ++report.index_values;
        std::string error;
        std::optional<std::string> ref = ReferenceOf(value, &error);
        if (!ref) {
          problem(fmt::format("index value {} under {} does not split: {}", Quote(value),
                              Quote(key), error));
          return std::nullopt;
        }
        std::string id = ref->substr(0, ref->find(':'));
        if (records.count(id) == 0) {
          problem(fmt::format("index value {} under {} names record {}, which has no row",
                              Quote(value), Quote(key), Quote(id)));
        }
        return ref;
      },
      [&](const std::string&, const std::string&) { ++indexed; });

  // A record's entry (its rest ends at the separator, the value holds its keys) and the pairs of
  // the older form; a (reference, key) in both forms counts once. A reference's rows are adjacent.
  int64_t matched = 0;  // reverse-index pairs that have an index value
  {
    IndexProbe index(*db);
    std::string reference;
    std::set<std::string> seen;  // the keys of reference met so far
    Scan(*db, embedded::kRIndexPrefix, [&](std::string_view rest, std::string_view value) {
      auto pair = SplitPair(rest);
      if (pair.first != reference) {
        reference = pair.first;
        seen.clear();
      }
      std::vector<std::string> keys;
      if (rest.ends_with(embedded::kSep) && !value.empty()) {
        embedded::DecodeKeySet(value, keys);
      } else {
        keys.push_back(std::move(pair.second));
      }
      for (auto& key : keys) {
        if (!seen.insert(key).second) continue;
        ++report.reverse_pairs;
        if (index.Has(reference, key)) {
          ++matched;
        } else {
          problem(fmt::format("reverse-index pair {} -> {} has no index value", Quote(reference),
                              Quote(key)));
        }
      }
    });
  }
  if (matched < indexed) {
    // Every reverse-index pair met was counted once in both; the index holds pairs beyond them.
    std::set<std::pair<std::string, std::string>> unreversed;  // (reference, key)
    ScanIndexPairs(
        *db, [](std::string_view, std::string_view value) { return ReferenceOf(value); },
        [&](const std::string& key, const std::string& ref) {
          if (!HasReversePair(*db, ref, key)) unreversed.emplace(ref, key);
        });
    for (const auto& [ref, key] : unreversed) {
      problem(fmt::format("index values of {} under {} have no reverse-index pair", Quote(ref),
                          Quote(key)));
    }
  }
  return report;
}

}  // namespace server::cmd::local::storecheck
