// The record lines of entity files as this system writes them, read without the record's data
// and without building a JSON tree: the ID and the meta are filled straight from the text.
//
// Only the writer's own form is read here: the members "id", "data", "meta" and, in the meta,
// "submitTimestamp", "assembleTimestamp", "version" and "consistencyIndex", each named exactly and
// at most once, with values of the kinds the writer gives them (or null). Any other line (another
// letter case, an unknown or repeated member, a value of another kind, a time that does not read,
// deep nesting in the data, invalid JSON) is refused with nullopt, and the caller reads it by the
// general reader, which gives the same record or its error. For every line it accepts, the record
// equals what the general reader gives with the data left out.
#pragma once

#include <optional>
#include <string_view>

#include "plugin-api/record.h"

namespace core::entio {

std::optional<plugin_api::Record> ReadRecordLineWithoutData(std::string_view text);

}  // namespace core::entio
