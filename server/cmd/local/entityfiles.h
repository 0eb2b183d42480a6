// The check at start-up of the entity files that the persistent store's entity rows name.
//
// An entity file is the header line followed by one line per node of the header's graph; the
// row's record count is that node count. A crash of the machine can leave a file that a durable
// row names missing, empty or cut short (its last lines never reached the disk), and a disk or a
// hand can damage one, and nothing would notice until the entity is read. The check reads every
// such file through the entity storage in blocks (gzip files are decompressed, so a cut one fails
// its stream check) and counts its line feeds: a file is damaged when it is missing, empty or not
// a regular file (a FIFO is refused without being read), does not read, has a line longer than
// its bound (core/internal/pkg/entio/line_bounds.h; found before the line is held whole), has a
// record line that does not decode (when decode_lines is set: every record line is decoded as the
// readers decode it, blank lines passed over), holds the records of another entity (when every
// record line's record is placed by its row, at that version, in one other entity: two files
// swapped, say), ends inside a line (a last line without a line
// feed is accepted only when it is a whole JSON value, as files from elsewhere may end so), or
// holds fewer record lines than its row counts records (a cut right after a line). More lines
// than records are accepted. The header is counted, not decoded.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/entio/line_bounds.h"
#include "core/pkg/client/fs_storage.h"
#include "core/pkg/model/entry.h"
#include "server/internal/embedded/store.h"

namespace server::cmd::local {

// The record row of an ID (nullopt when none).
using Placement = std::function<std::optional<core::model::RecordEntry>(const std::string& id)>;

struct EntityFileCheckOptions {
  core::entio::LineBounds bounds;  // tests lower them
  bool decode_lines = true;
  // With decode_lines: where the record rows place the records (CheckEntityFiles reads them from
  // the store when this is empty). A file all of whose records the rows place, at the versions it
  // holds, in one other entity is damage: "... holds the records of entity <other> ...".
  Placement placement;
};

// One entity file found damaged.
struct EntityFileDamage {
  std::string entity_id;
  std::string key;   // the file's key, as the row names it
  std::string text;  // "the store is damaged: entity file <path> <what>"
};

// Checks the file named by one row: its damage, or nullopt when it is whole. A file that cannot be
// read at all (the system refused the open, say) counts as damaged: "... does not read: <why>".
std::optional<EntityFileDamage> CheckEntityFile(core::client::FSEntityStorageRepo& files,
                                                const std::string& entity_id,
                                                const std::string& key, int64_t record_count,
                                                const EntityFileCheckOptions& options = {});

struct EntityFilesChecked {
  size_t files = 0;                      // the files read
  std::vector<EntityFileDamage> damage;  // in row order
};

// Checks the file of every entity row in store, on up to `threads` threads at once. Rows that do
// not decode are passed over (their readers report them); so are rows that name no file. Meant
// for a store that nothing else writes meanwhile.
EntityFilesChecked CheckEntityFiles(server::internal::embedded::Store& store,
                                    core::client::FSEntityStorageRepo& files, size_t threads = 1,
                                    const EntityFileCheckOptions& options = {});

// The start's refusal for damage (not empty): the first damage's text and, when more files are
// damaged, "(<n> damaged entity files in all)". Wraps the store-damage sentinel (storedamage.h).
platform::errors::Error EntityFilesRefusal(const std::vector<EntityFileDamage>& damage);

}  // namespace server::cmd::local
