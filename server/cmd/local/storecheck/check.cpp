#include "server/cmd/local/storecheck/check.h"

#include <fmt/format.h>
#include <rocksdb/db.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
#include "server/internal/embedded/store.h"

namespace server::cmd::local::storecheck {
namespace {

namespace embedded = server::internal::embedded;
using platform::errors::Error;
using platform::text::Quote;

std::string_view View(const rocksdb::Slice& s) { return {s.data(), s.size()}; }

// Every key under prefix with its value, the prefix cut off the key.
void Scan(rocksdb::DB& db, std::string_view prefix,
          const std::function<void(std::string_view key, std::string_view value)>& fn) {
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(rocksdb::ReadOptions()));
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

  // (record reference, matching key) as the index and as the reverse index have them.
  std::set<std::pair<std::string, std::string>> indexed;
  Scan(*db, embedded::kIndexPrefix, [&](std::string_view rest, std::string_view) {
    auto [key, value] = SplitPair(rest);
    ++report.index_values;
    std::string ref;
    try {
      ref = ozt::index::SplitParts(value).front();
    } catch (const Error& err) {
      problem(fmt::format("index value {} under {} does not split: {}", Quote(value), Quote(key),
                          err.Text()));
      return;
    }
    std::string id = ref.substr(0, ref.find(':'));
    if (records.count(id) == 0) {
      problem(fmt::format("index value {} under {} names record {}, which has no row", Quote(value),
                          Quote(key), Quote(id)));
    }
    indexed.emplace(std::move(ref), std::move(key));
  });
  // A record's entry (its rest ends at the separator, the value holds its keys) and the pairs of
  // the older form; a (reference, key) in both forms counts once.
  std::set<std::pair<std::string, std::string>> reversed;
  Scan(*db, embedded::kRIndexPrefix, [&](std::string_view rest, std::string_view value) {
    auto pair = SplitPair(rest);
    std::vector<std::string> keys;
    if (rest.ends_with(embedded::kSep) && !value.empty()) {
      embedded::DecodeKeySet(value, keys);
    } else {
      keys.push_back(std::move(pair.second));
    }
    for (auto& key : keys) {
      std::pair<std::string, std::string> each(pair.first, std::move(key));
      if (reversed.count(each) != 0) continue;
      ++report.reverse_pairs;
      if (indexed.count(each) == 0) {
        problem(fmt::format("reverse-index pair {} -> {} has no index value", Quote(each.first),
                            Quote(each.second)));
      }
      reversed.insert(std::move(each));
    }
  });
  for (const auto& [ref, key] : indexed) {
    if (reversed.count({ref, key}) == 0) {
      problem(fmt::format("index values of {} under {} have no reverse-index pair", Quote(ref),
                          Quote(key)));
    }
  }
  return report;
}

}  // namespace server::cmd::local::storecheck
