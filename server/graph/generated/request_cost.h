// What a query may cost, counted from its document and variables before any of it runs: the
// searches and look-ups it makes, the entities they may answer and the values its selections may
// build. The executable schema refuses a query past a bound of limits.h whole, and resolves the
// fields of a heavy one (IsHeavy) one after another; the transports run the ones heavy by
// IsHeavyWhenMetered in a lane of their own, and meter the reads of the others, so that heavy
// work does not keep the workers from ordinary reads.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/graphql/execution/operation.h"
#include "platform/graphql/language/error.h"

namespace server::graph::generated {

struct QueryCost {
  size_t reads = 0;     // `search`, `entity` and `entityByRecord` fields
  size_t entities = 0;  // the entities they may answer
  // The values the selections may build: each field counted once, and the fields below a list
  // kListEstimate times for each list they are in. Saturates at kSaturatedValues.
  size_t values = 0;
  // The same with the entities of each search counted as many times as it may answer: what a
  // query may build at worst, for choosing its lane.
  size_t weight = 0;
  // entities and weight with a search without a page counted as one page of kDefaultPageSize
  // entities: what a query is expected to cost when its reads' real work is metered as they run
  // (IsHeavyWhenMetered).
  size_t paged_entities = 0;
  size_t paged_weight = 0;
};

// Beyond this, QueryCost::values stops counting: far beyond every bound.
inline constexpr size_t kSaturatedValues = size_t{1} << 40;

// The cost of op, which must be a query (anything else costs nothing). A search counts the page
// size as entities when it asks for a page (10 when it gives no size), and
// kUnpagedSearchEntities when it does not; a look-up counts one. Arguments that do not coerce
// count nothing (the field fails on its own when it runs).
QueryCost CostOf(const platform::graphql::execution::OperationContext& op);

// The error of the first bound of limits.h that cost passes, or nullopt.
std::optional<platform::graphql::language::GraphQLError> CostBoundPassed(const QueryCost& cost);

// True when a query of this cost may build a heavy answer at worst, its searches answering all
// they may.
bool IsHeavy(const QueryCost& cost);

// The same for a query whose reads charge a WorkMeter bound by kHeavyQueryWork as they run
// (platform/context/work_meter.h): a search without a page counts as a page, as most searches
// match a few entities; one that matches many passes the meter's bound before it reads them, and
// the query goes on in the lane of heavy reads.
bool IsHeavyWhenMetered(const QueryCost& cost);

}  // namespace server::graph::generated
