// Storage keys of entity files.
//
// A key is "date=YYYY-MM-DD/time=HH-MM/prefix=<first 4 bytes of ID>/<ID>_<uuid>_v<version>.jsonl"
// with ".gz" appended for a compressed file (the program's setting ENTITY_FILE_COMPRESSION "gzip",
// handed down as client::Settings::compress_entity_files). The time is UTC, cut down to a
// multiple of five minutes. Every call makes a new key (fresh UUID).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/timefmt/timefmt.h"

namespace core::model {

std::string NewEntityLocation(std::string_view entity_id, int64_t version, bool compressed = false);
// The same with an explicit time, for tests and recovery.
std::string NewEntityLocationAt(std::string_view entity_id, int64_t version,
                                platform::timefmt::TimePoint now, bool compressed = false);
// The entity ID and version a key was built from; a version that is no number reads as 0.
std::pair<std::string, int64_t> ParseEntityLocation(std::string_view key);

}  // namespace core::model
