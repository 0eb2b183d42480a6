// What one request may carry and one response may hold.
//
// Every bound is far beyond what a client of person records sends or asks for, and keeps the work
// of one request on this server well under a second of processor time and its memory well under a
// gibibyte: long values, many records in one submission (which becomes one entity with an edge
// between every pair of its records) and many filter conditions cost more than linear work
// further on, in matching, assembly and record filtering. Each is refused with an error naming
// the bound before anything of the request is queued or acknowledged.
#pragma once

#include <cstddef>

namespace server::graph::generated {

// Bytes of one text value of a record (its ID, source and address parts included), of a search
// parameter, or of a filter condition (its field name, its texts, and `equals` as JSON text).
inline constexpr size_t kMaxTextBytes = 256;

// Conditions of one `considerRecords` list.
inline constexpr size_t kMaxFilterConditions = 100;

// Records of one `submit` or `submitWithPreview`, and of all submissions of one request, and the
// bytes of text they hold. The records of a submission are compared pair by pair, each pair token
// by token, so its assembly costs about the square of its text; a hundred records is the batch
// clients commonly send (a person record holds a few hundred bytes of text), and the text bounds
// keep a request of records whose texts are at their bound and made of many short tokens within
// about two seconds of assembly. All four are checked before anything of the request is queued.
inline constexpr size_t kMaxSubmissionRecords = 100;
inline constexpr size_t kMaxRequestRecords = 200;
inline constexpr size_t kMaxSubmissionTextBytes = 32 << 10;
inline constexpr size_t kMaxRequestTextBytes = 64 << 10;

// Values (object members and list elements) and bytes of text that one response may hold.
inline constexpr long kMaxResponseValues = 500000;
inline constexpr long kMaxResponseTextBytes = 32L << 20;

}  // namespace server::graph::generated
