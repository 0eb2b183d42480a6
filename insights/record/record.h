// Values inside records, addressed by dotted paths, and the typed readings of those values.
//
// A path is split at every "." (no escaping; an empty path is one empty part). Where the walk
// meets an object, a part names a member; where it meets a list, a part that reads as a decimal
// integer (optional sign) in range picks an element, and in the visits (only there) a part "*"
// takes every element. Anything the walk cannot follow yields null: a missing member, an index
// out of range, a value that is no container. So every record yields at least one visit, except
// where "*" meets an empty list.
//
// Everything here is a pure function: records are only read, nothing is kept, any number of
// calls may run at once. Failures (a typed reading of a value of the wrong kind) are thrown as
// plain platform::errors::Error; a walk ends at the first thrown error, visitors' own included.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/timefmt/timefmt.h"
#include "plugin-api/record.h"

namespace insights::record {

using platform::json::Json;
using platform::timefmt::TimePoint;
using plugin_api::Record;

// Visitors receive the reached value (a JSON null when nothing was reached) and its record.
using Visitor = std::function<void(const Json& value, const Record& record)>;
using NumberVisitor = std::function<void(std::optional<double> value, const Record& record)>;
using StringVisitor = std::function<void(std::optional<std::string> value, const Record& record)>;
using TimeVisitor = std::function<void(std::optional<TimePoint> value, const Record& record)>;
// Receives a list: the elements of a reached list, an empty list for null.
using ArrayVisitor = std::function<void(const Json& list, const Record& record)>;

// Walks every record in order, calling the visitor for each value the path reaches, in the order
// of the data.
void Visit(const std::vector<Record>& records, std::string_view path, const Visitor& visitor);
// A selection of records shared by reference, as the server's record insights hold them; a null
// entry is a missing record, walked as a record with no data.
using RecordRef = std::shared_ptr<const Record>;
using RecordRefs = std::vector<RecordRef>;
// Receives the reached value and the position of its record in the list.
using PositionVisitor = std::function<void(const Json& value, size_t position)>;
// As Visit, over shared records.
void VisitShared(const RecordRefs& records, std::string_view path, const PositionVisitor& visitor);
// As Visit, each value read by the number, text, time or list rule before the visitor sees it; a
// value that cannot be read ends the walk with that error.
void VisitNumber(const std::vector<Record>& records, std::string_view path,
                 const NumberVisitor& visitor);
void VisitString(const std::vector<Record>& records, std::string_view path, bool case_sensitive,
                 const StringVisitor& visitor);
void VisitTime(const std::vector<Record>& records, std::string_view path,
               const TimeVisitor& visitor);
void VisitArray(const std::vector<Record>& records, std::string_view path,
                const ArrayVisitor& visitor);

// The single value at the path, or null; "*" has no wildcard meaning here. The reference points
// into record, or to a shared null.
const Json& Extract(const Record& record, std::string_view path);
std::optional<double> ExtractNumber(const Record& record, std::string_view path);
std::optional<std::string> ExtractString(const Record& record, std::string_view path,
                                         bool case_sensitive);
std::optional<TimePoint> ExtractTime(const Record& record, std::string_view path);

// The readings of one reached value. Null reads as nullopt (an empty list for ValidateArray).
// Number: a number as it is, a text read as a 64-bit float; objects, lists and booleans fail.
std::optional<double> ValidateNumber(const Json& value, std::string_view path);
// Text: the text form of any value.
std::optional<std::string> ValidateString(const Json& value, bool case_sensitive);
// Time: the text form (case kept) read as RFC 3339 with a zone, else as a date and time without
// zone in UTC; the second layout's error when neither fits.
std::optional<TimePoint> ValidateTime(const Json& value);
// List: a list as it is; every other kind fails. The reference is value or a shared empty list.
const Json& ValidateArray(const Json& value, std::string_view path);

// The text form of a value: objects and lists as compact JSON (keys sorted, <, > and & escaped),
// other values in their natural form (a number in its shortest round-trip digits, exponent form
// below 1e-4 and from 1e+06); lower-cased by the Unicode simple mapping unless case_sensitive.
std::string ValueToString(const Json& value, bool case_sensitive);

// Reads a time by the two layouts above.
TimePoint ParseTime(std::string_view text);

}  // namespace insights::record
