#include "server/cmd/local/entityfiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/internal/pkg/entio/record_line.h"
#include "core/pkg/client/storedamage.h"
#include "fmt/format.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "plugin-api/record.h"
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

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Counts the lines of one file as it is read, block by block. Only a record line is held (up to
// its bound, to decode it when asked, or to judge the last line); the header is counted only.
class LineWalk {
 public:
  explicit LineWalk(const EntityFileCheckOptions& options) : options_(options) {}

  // What is wrong with the bytes up to here ("line 3 ..."); nullopt while nothing is.
  std::optional<std::string> Add(const char* begin, const char* end) {
    while (begin < end) {
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      const char* stop = feed != nullptr ? feed : end;
      const size_t bound = line_ == 1 ? options_.bounds.header : options_.bounds.record;
      const auto bytes = static_cast<size_t>(stop - begin);
      if (bytes > bound - std::min(bound, line_bytes_)) {
        return fmt::format("line {} is longer than {} bytes, the bound of {}", line_, bound,
                           line_ == 1 ? "a header" : "a record line");
      }
      line_bytes_ += bytes;
      if (line_bytes_ <= options_.bounds.record) {
        held_.append(begin, stop);
      } else {
        held_too_long_ = true;
      }
      if (feed == nullptr) break;
      if (std::optional<std::string> wrong = EndLine()) return wrong;
      begin = feed + 1;
    }
    return std::nullopt;
  }

  // The lines counted once the input has ended: the last one counts when it is whole (a last line
  // without a line feed is accepted when it is a whole JSON value, as files from elsewhere may end
  // so); nullopt when it is not.
  std::optional<int64_t> Lines() {
    if (line_bytes_ == 0) return line_ - 1;
    // A header line too long to be held is judged by the record count alone.
    if (!held_too_long_ && !IsWholeValue(held_)) return std::nullopt;
    return line_;
  }

  // The last line (without a line feed), decoded as a record line when asked.
  std::optional<std::string> EndLast() {
    if (line_bytes_ == 0) return std::nullopt;
    return Decode();
  }

 private:
  std::optional<std::string> EndLine() {
    std::optional<std::string> wrong = Decode();
    held_.clear();
    held_too_long_ = false;
    line_bytes_ = 0;
    ++line_;
    return wrong;
  }

  // A record line decoded as the readers decode it; blank lines are passed over, as they do.
  std::optional<std::string> Decode() {
    if (!options_.decode_lines || line_ == 1 || IsBlank(held_)) return std::nullopt;
    try {
      // The writer's own form is read without building a tree (its data checked, not kept);
      // any other line by the general reader, as the readers do.
      std::optional<plugin_api::Record> record = core::entio::ReadRecordLineWithoutData(held_);
      if (!record) record = plugin_api::RecordFromJson(platform::json::Parse(held_));
      records_.push_back({std::move(record->ID), record->Meta ? record->Meta->Version : 0});
    } catch (const errors::Error& err) {
      return fmt::format("line {} does not decode: {}", line_, err.Text());
    }
    return std::nullopt;
  }

 public:
  // The record IDs and versions of the lines decoded, in file order.
  const std::vector<std::pair<std::string, int64_t>>& records() const { return records_; }

 private:
  const EntityFileCheckOptions& options_;
  int64_t line_ = 1;            // the line in progress, the header being 1
  size_t line_bytes_ = 0;       // its bytes so far
  std::string held_;            // those bytes, while they are within a record line's bound
  bool held_too_long_ = false;  // the line is past what is held
  std::vector<std::pair<std::string, int64_t>> records_;
};

// The entity that the rows place every record of the file in, at the version the file holds, when
// that is one other entity than entity_id: the file is that entity's, not this one's (two files
// swapped, say). A file that holds an older version of a record (its replacement queued for
// removal) or any record placed here is this entity's.
std::optional<std::string> OtherOwner(const std::vector<std::pair<std::string, int64_t>>& records,
                                      const std::string& entity_id, const Placement& placement) {
  if (records.empty() || !placement) return std::nullopt;
  std::optional<std::string> owner;
  for (const auto& [id, version] : records) {
    std::optional<core::model::RecordEntry> row = placement(id);
    if (!row || row->Version != version || row->Location == entity_id) return std::nullopt;
    if (owner && *owner != row->Location) return std::nullopt;
    owner = row->Location;
  }
  return owner;
}

std::optional<EntityFileDamage> CheckWith(std::vector<char>& buffer,
                                          core::client::FSEntityStorageRepo& files,
                                          const std::string& entity_id, const std::string& key,
                                          int64_t record_count,
                                          const EntityFileCheckOptions& options) {
  const platform::context::Context ctx = platform::context::Context::Background();
  auto damage = [&](std::string text) {
    return EntityFileDamage{.entity_id = entity_id, .key = key, .text = std::move(text)};
  };
  auto described = [&](std::string_view what) {
    return damage(
        fmt::format("the store is damaged: entity file {} {}", files.Describe(key), what));
  };
  std::unique_ptr<platform::io::ReadCloser> reader;
  try {
    reader = files.NewReader(ctx, key);
  } catch (const errors::Error& err) {
    // Missing, empty or not a regular file.
    if (core::client::IsStoreDamaged(err)) return damage(err.Text());
    // Refused by the system, or a compressed file whose start is wrong: every read would fail.
    return described("does not read: " + err.Text());
  }
  LineWalk walk(options);
  try {
    buffer.resize(kChunk);
    while (size_t n = reader->Read(buffer.data(), buffer.size())) {
      if (std::optional<std::string> wrong = walk.Add(buffer.data(), buffer.data() + n)) {
        reader->Close();
        return described(*wrong);
      }
    }
    reader->Close();
  } catch (const errors::Error& err) {
    // A decompression that finds the stream cut short or wrong, or a read the disk refused.
    return described("does not read: " + err.Text());
  }
  const std::optional<int64_t> lines = walk.Lines();
  if (!lines) return described("is cut short: its last line is not whole");
  if (std::optional<std::string> wrong = walk.EndLast()) return described(*wrong);
  if (std::optional<std::string> owner = OtherOwner(walk.records(), entity_id, options.placement)) {
    return described(fmt::format(
        "holds the records of entity {} (their rows place record {} and every other one there), "
        "not those of entity {}, whose row names it",
        *owner, walk.records().front().first, entity_id));
  }
  const int64_t record_lines = std::max<int64_t>(*lines - 1, 0);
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
                                                const std::string& key, int64_t record_count,
                                                const EntityFileCheckOptions& options) {
  std::vector<char> buffer;
  return CheckWith(buffer, files, entity_id, key, record_count, options);
}

EntityFilesChecked CheckEntityFiles(embedded::Store& store,
                                    core::client::FSEntityStorageRepo& files, size_t threads,
                                    const EntityFileCheckOptions& options) {
  std::vector<Named> rows;
  embedded::ReadSnapshot(store, [&](embedded::Txn& txn) {
    txn.ForEachEntry(embedded::kEntityPrefix, [&](std::string_view key, std::string_view value) {
      AddRow(std::string(key.substr(embedded::kEntityPrefix.size())), value, rows);
    });
  });

  EntityFileCheckOptions with_rows = options;
  if (options.decode_lines && !with_rows.placement) {
    with_rows.placement = [&store](const std::string& id) {
      std::optional<core::model::RecordEntry> row;
      embedded::ReadLatest(store, [&](embedded::Txn& txn) {
        try {
          row = embedded::ReadRecord(txn, id);
        } catch (const errors::Error&) {
          // a row that does not decode claims nothing; its readers report it
        }
      });
      return row;
    };
  }
  std::vector<std::optional<EntityFileDamage>> found(rows.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<char> buffer;
    for (size_t i = next++; i < rows.size(); i = next++) {
      found[i] =
          CheckWith(buffer, files, rows[i].entity_id, rows[i].key, rows[i].record_count, with_rows);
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
