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

// What one query may cost, counted before any of it runs (request_cost.h); past any of these it
// is refused whole. Searches and look-ups (`search`, `entity` and `entityByRecord` fields, aliases
// counted), and the entities they may answer: a search that asks for a page counts its size (a
// page holds kDefaultPageSize entities unless the search says otherwise), one without a page
// kUnpagedSearchEntities (what an unpaged search answers at most), a look-up one.
inline constexpr size_t kMaxRequestReads = 100;
inline constexpr size_t kMaxRequestEntities = 2000;
inline constexpr size_t kUnpagedSearchEntities = 1000;
inline constexpr size_t kDefaultPageSize = 10;
// The values a query's selections may build, estimated from its document: every field once, and
// the fields below a list kListEstimate times for each list they are in (an entity holds a few
// records; a search is counted by its entity bound above). A response holds at most
// kMaxResponseValues; a query estimated far beyond it would only spend its processor time and
// memory on reaching that bound.
inline constexpr size_t kListEstimate = 10;
inline constexpr size_t kMaxRequestValues = 100000;

// Queries past any of these are heavy: they run in a lane of their own with few threads, so that
// they never keep ordinary reads waiting for the workers. The values are QueryCost::values (many
// fields selected: aliases of lists, say, which may be long) and QueryCost::weight (many entities
// with many fields each).
inline constexpr size_t kHeavyQueryReads = 10;
inline constexpr size_t kHeavyQueryEntities = 1000;
inline constexpr size_t kHeavyQueryValues = 1000;
inline constexpr size_t kHeavyQueryWeight = 5000;
// A query that looks ordinary by the above, with each search without a page counted as one page
// (request_cost.h, IsHeavyWhenMetered), runs in the ordinary lane while the work its reads do
// stays within this bound: one unit for each record a search's look-up matches, ten for each
// entity file it reads (platform/context/work_meter.h). Past it the query goes on in the lane of
// heavy reads, from its start.
inline constexpr size_t kHeavyQueryWork = 5000;

}  // namespace server::graph::generated
