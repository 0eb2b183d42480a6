/*
 * Answers the insight fields that need nothing beyond the edge and record lists the object already
 * holds: the counts, the plain record list, and its first and last entries. The other resolvers
 * end in Missing, which throws an error naming the field, so a query sees a failure and not an
 * empty or made-up result. insights_resolvers.cpp defines the same member functions, so a binary
 * can link only one of the two files.
 */
#include "server/graph/insights.h"

#include <fmt/format.h>

#include "platform/errors/errors.h"
#include "server/graph/mapping.h"

namespace server::graph {
namespace {

namespace model = gen::model;
using Obj = model::RecordInsights;

// Being noreturn lets callers with a return type end in this call without a return statement.
// Missing("edgeInsights.matrix") throws "edgeInsights.matrix is not available: this server is
// built without the insights library". With fmt::runtime the text is parsed during the call, so a
// malformed one would show up only then.
[[noreturn]] void Missing(std::string_view field) {
  throw platform::errors::Error(fmt::format(fmt::runtime(kInsightsMissing), field));
}

// Treats a null list as empty. First and Last depend on this one test for both cases, since
// front() and back() are undefined on an empty vector.
size_t Size(const model::APIRecordList& records) { return records ? records->size() : 0; }

}  // namespace

// A null edge list counts as 0, so this field answers even for an object without edges.
int64_t edgeInsightsResolver::Count(const gen::Context&, const model::EdgeInsights& obj) {
  return obj.APIEdges ? static_cast<int64_t>(obj.APIEdges->size()) : 0;
}

// The parameters are unnamed because none is read before the throw; insights.h gives their names.
gen::RefList<model::FrequencyDistributionEntry> edgeInsightsResolver::FrequencyDistribution(
    const gen::Context&, const model::EdgeInsights&, std::optional<int64_t>,
    std::optional<model::SortDirection>) {
  Missing("edgeInsights.frequencyDistribution");
}

// Fails for an object without edges as well, although Count answers 0 there.
gen::RefList<model::EdgeMatrixEntry> edgeInsightsResolver::Matrix(
    const gen::Context&, const model::EdgeInsights&, std::optional<std::vector<std::string>>) {
  Missing("edgeInsights.matrix");
}

// Passes the list pointer on unchecked, so the mapping function has to accept null.
gen::RefList<model::Record> recordInsightsResolver::Records(const gen::Context&, const Obj& obj) {
  return mapToCustomerRecordList(obj.APIRecords);
}

int64_t recordInsightsResolver::Count(const gen::Context&, const Obj& obj) {
  return static_cast<int64_t>(Size(obj.APIRecords));
}

// The size test must come before front(). The mapper gets a raw pointer borrowed from the list,
// which obj keeps alive during the call.
gen::Ref<model::Record> recordInsightsResolver::First(const gen::Context&, const Obj& obj) {
  if (Size(obj.APIRecords) == 0) return nullptr;
  return mapToCustomerRecord(obj.APIRecords->front().get());
}

// Last means last in list order, not latest in time; with a single record, First and Last map the
// same one.
gen::Ref<model::Record> recordInsightsResolver::Last(const gen::Context&, const Obj& obj) {
  if (Size(obj.APIRecords) == 0) return nullptr;
  return mapToCustomerRecord(obj.APIRecords->back().get());
}

// Even empty conditions fail, so a caller can never take an unfiltered list for a filtered one.
gen::Ref<Obj> recordInsightsResolver::Filter(const gen::Context&, const Obj&,
                                             gen::FilterConditions) {
  Missing("recordInsights.filter");
}
// The criteria are not looked at, so a null criterion gives this same error.
gen::Ref<Obj> recordInsightsResolver::Sort(const gen::Context&, const Obj&,
                                           std::vector<std::shared_ptr<model::SortCriteria>>) {
  Missing("recordInsights.sort");
}
gen::RefList<Obj> recordInsightsResolver::Group(const gen::Context&, const Obj&,
                                                std::vector<std::string>, std::optional<bool>) {
  Missing("recordInsights.group");
}
gen::Ref<Obj> recordInsightsResolver::Limit(const gen::Context&, const Obj&, int64_t,
                                            std::optional<int64_t>) {
  Missing("recordInsights.limit");
}
// Count is no substitute, because it counts equal records separately.
int64_t recordInsightsResolver::CountDistinct(const gen::Context&, const Obj&,
                                              std::vector<std::string>, std::optional<bool>) {
  Missing("recordInsights.countDistinct");
}
gen::RecordInsightsResolver::ValueList recordInsightsResolver::Values(const gen::Context&,
                                                                      const Obj&, std::string) {
  Missing("recordInsights.values");
}
gen::RecordInsightsResolver::ValueList recordInsightsResolver::ValuesDistinct(const gen::Context&,
                                                                              const Obj&,
                                                                              std::string,
                                                                              std::optional<bool>) {
  Missing("recordInsights.valuesDistinct");
}
// The recordInsights prefix tells this error apart from that of the edge field with the same name.
gen::RefList<model::FrequencyDistributionEntry> recordInsightsResolver::FrequencyDistribution(
    const gen::Context&, const Obj&, std::string, std::optional<bool>, std::optional<int64_t>,
    std::optional<model::SortDirection>) {
  Missing("recordInsights.frequencyDistribution");
}
// An empty optional would be a legal answer here and in the numeric fields below. Throwing keeps
// "not computed" apart from "no value".
std::optional<double> recordInsightsResolver::Average(const gen::Context&, const Obj&,
                                                      std::string) {
  Missing("recordInsights.average");
}
std::optional<double> recordInsightsResolver::Max(const gen::Context&, const Obj&, std::string) {
  Missing("recordInsights.max");
}
std::optional<double> recordInsightsResolver::Median(const gen::Context&, const Obj&, std::string) {
  Missing("recordInsights.median");
}
std::optional<double> recordInsightsResolver::Min(const gen::Context&, const Obj&, std::string) {
  Missing("recordInsights.min");
}
std::optional<double> recordInsightsResolver::Sum(const gen::Context&, const Obj&, std::string) {
  Missing("recordInsights.sum");
}
std::optional<double> recordInsightsResolver::StandardDeviation(const gen::Context&, const Obj&,
                                                                std::string) {
  Missing("recordInsights.standardDeviation");
}
std::optional<double> recordInsightsResolver::Confidence(const gen::Context&, const Obj&,
                                                         std::string, std::optional<bool>) {
  Missing("recordInsights.confidence");
}
// Thrown before the records are looked at, so an empty list gives the error too, not the null that
// First returns.
gen::Ref<model::Record> recordInsightsResolver::Newest(const gen::Context&, const Obj&,
                                                       std::string) {
  Missing("recordInsights.newest");
}
gen::Ref<model::Record> recordInsightsResolver::Oldest(const gen::Context&, const Obj&,
                                                       std::string) {
  Missing("recordInsights.oldest");
}
gen::RecordInsightsResolver::ValueList recordInsightsResolver::Flatten(const gen::Context&,
                                                                       const Obj&, std::string) {
  Missing("recordInsights.flatten");
}
gen::RecordInsightsResolver::ValueList recordInsightsResolver::FlattenDistinct(
    const gen::Context&, const Obj&, std::string, std::optional<bool>) {
  Missing("recordInsights.flattenDistinct");
}

}  // namespace server::graph
