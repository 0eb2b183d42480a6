#include "server/cmd/local/entityfiles.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/pkg/client/storedamage.h"
#include "fmt/format.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/rows.h"

namespace server::cmd::local {

namespace embedded = server::internal::embedded;
namespace errors = platform::errors;

namespace {

// Read at a time; one buffer serves every file of a thread.
constexpr size_t kChunk = 64 << 10;

// What a row says of its entity's file.
struct Named {
  std::string entity_id;
  std::string key;
  int64_t record_count = 0;
};

// The row value of id, decoded, added to rows when it names a file.
void AddRow(const std::string& id, std::string_view value, std::vector<Named>& rows) {
  core::model::EntityEntry entry;
  try {
    entry = embedded::DecodeEntity(id, std::string(value));
  } catch (const errors::Error&) {
    return;  // reported by its readers
  }
  if (entry.S3Key.empty()) return;
  rows.push_back({id, std::move(entry.S3Key), entry.RecordCount});
}

// Whether the text is one whole JSON value (blanks around it allowed).
bool IsWholeValue(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return !text.empty() && platform::json::Json::accept(text);
}

std::optional<EntityFileDamage> CheckWith(std::vector<char>& buffer,
                                          core::client::FSEntityStorageRepo& files,
                                          const std::string& entity_id, const std::string& key,
                                          int64_t record_count) {
  const platform::context::Context ctx = platform::context::Context::Background();
  auto damage = [&](std::string text) {
    return EntityFileDamage{.entity_id = entity_id, .key = key, .text = std::move(text)};
  };
  auto described = [&](std::string_view what) {
    std::string shown = key;
    try {
      shown = files.PathOf(key);
    } catch (const errors::Error&) {
      // a key that would leave the folder: NewReader refuses it, and the key is shown as it is
    }
    return damage(fmt::format("the store is damaged: entity file {} {}", shown, what));
  };
  std::unique_ptr<platform::io::ReadCloser> reader;
  try {
    reader = files.NewReader(ctx, key);
  } catch (const errors::Error& err) {
    if (core::client::IsStoreDamaged(err)) return damage(err.Text());  // missing or empty
    // Refused by the system, or a compressed file whose start is wrong: every read would fail.
    return described("does not read: " + err.Text());
  }
  int64_t line_feeds = 0;
  std::string last_line;  // the bytes after the last line feed
  try {
    buffer.resize(kChunk);
    while (size_t n = reader->Read(buffer.data(), buffer.size())) {
      const char* begin = buffer.data();
      const char* end = begin + n;
      const int64_t found = std::count(begin, end, '\n');
      if (found == 0) {
        last_line.append(begin, end);
        continue;
      }
      line_feeds += found;
      const char* after =
          std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(begin), '\n')
              .base();
      last_line.assign(after, end);
    }
    reader->Close();
  } catch (const errors::Error& err) {
    // A decompression that finds the stream cut short or wrong, or a read the disk refused.
    return described("does not read: " + err.Text());
  }
  int64_t lines = line_feeds;
  if (!last_line.empty()) {
    if (!IsWholeValue(last_line)) return described("is cut short: its last line is not whole");
    ++lines;
  }
  const int64_t record_lines = std::max<int64_t>(lines - 1, 0);
  if (record_lines < record_count) {
    return described(
        fmt::format("is cut short: it holds {} record lines and its entity's row counts {} records",
                    record_lines, record_count));
  }
  return std::nullopt;
}

}  // namespace

std::optional<EntityFileDamage> CheckEntityFile(core::client::FSEntityStorageRepo& files,
                                                const std::string& entity_id,
                                                const std::string& key, int64_t record_count) {
  std::vector<char> buffer;
  return CheckWith(buffer, files, entity_id, key, record_count);
}

EntityFilesChecked CheckEntityFiles(embedded::Store& store,
                                    core::client::FSEntityStorageRepo& files, size_t threads) {
  std::vector<Named> rows;
  embedded::ReadSnapshot(store, [&](embedded::Txn& txn) {
    txn.ForEachEntry(embedded::kEntityPrefix, [&](std::string_view key, std::string_view value) {
      AddRow(std::string(key.substr(embedded::kEntityPrefix.size())), value, rows);
    });
  });

  std::vector<std::optional<EntityFileDamage>> found(rows.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<char> buffer;
    for (size_t i = next++; i < rows.size(); i = next++) {
      found[i] = CheckWith(buffer, files, rows[i].entity_id, rows[i].key, rows[i].record_count);
    }
  };
  const size_t lanes = std::max<size_t>(1, std::min(threads, rows.size()));
  platform::concurrency::ThreadPool pool(lanes - 1);
  pool.ParallelFor(lanes, [&](size_t) { work(); });

  EntityFilesChecked checked{.files = rows.size(), .damage = {}};
  for (std::optional<EntityFileDamage>& f : found) {
    if (f) checked.damage.push_back(std::move(*f));
  }
  return checked;
}

errors::Error EntityFilesRefusal(const std::vector<EntityFileDamage>& damage) {
  const std::string& first = damage.front().text;
  if (damage.size() == 1) return errors::Wrap(core::client::StoreDamaged(), first);
  return errors::Wrapf(core::client::StoreDamaged(), "{} ({} damaged entity files in all)", first,
                       damage.size());
}

}  // namespace server::cmd::local
