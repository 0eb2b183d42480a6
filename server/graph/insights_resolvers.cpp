/*
 * Answers the insight fields by handing the object's edges or records to the insights library and
 * converting the results to the generated model. Most record methods read their list through
 * RecordsOf, so a null list behaves like an empty one. Methods that narrow, order or split the
 * records wrap the result with Selection, and nested fields then run these same methods on the new
 * list. Defaults for optional arguments are settled here, before the library is called. The only
 * shared state is a few constant empty lists.
 */
#include "server/graph/insights_resolvers.h"

#include "insights/edge/edge.h"
#include "insights/record/filter.h"
#include "insights/record/stats.h"
#include "platform/errors/errors.h"
#include "server/graph/mapping.h"

namespace server::graph {

namespace {

namespace model = gen::model;
namespace record = insights::record;
using Obj = model::RecordInsights;

// Returns a reference and copies nothing. It points into the list that obj holds, so use it only
// while obj keeps that list.
const record::RecordRefs& RecordsOf(const Obj& obj) {
  // Static so that the returned reference stays valid after the call; a local would leave it
  // dangling.
  static const record::RecordRefs kNone;
  return obj.APIRecords ? *obj.APIRecords : kNone;
}

// Takes the list by value and moves it, so a library result passed directly is not copied. Only
// APIRecords is set; the other fields of the new Obj keep their defaults. The list is stored as
// const, so nested fields can share it but not change it.
gen::Ref<Obj> Selection(record::RecordRefs records) {
  auto out = std::make_shared<Obj>();
  out->APIRecords = std::make_shared<const record::RecordRefs>(std::move(records));
  return out;
}

// Only an explicit descending value gives false: unset and ascending both give true.
bool Ascending(const std::optional<model::SortDirection>& direction) {
  return !(direction && *direction == model::kSortDirectionDesc);
}

// Keeps the order of the library's entries, which already reflects the requested direction. The
// edge version has its own loop because its entries carry a RuleID in place of a Value.
gen::RefList<model::FrequencyDistributionEntry> Entries(
    const std::vector<record::FrequencyDistributionEntry>& entries) {
  gen::RefList<model::FrequencyDistributionEntry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto entry = std::make_shared<model::FrequencyDistributionEntry>();
    entry->Value = e.Value;
    entry->Frequency = e.Frequency;
    entry->Percentage = e.Percentage;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Edge insights.

int64_t edgeInsightsResolver::Count(const gen::Context&, const model::EdgeInsights& obj) {
  return obj.APIEdges ? static_cast<int64_t>(obj.APIEdges->size()) : 0;
}

gen::RefList<model::FrequencyDistributionEntry> edgeInsightsResolver::FrequencyDistribution(
    const gen::Context&, const model::EdgeInsights& obj, std::optional<int64_t> top,
    std::optional<model::SortDirection> direction) {
  gen::RefList<model::FrequencyDistributionEntry> out;
  // Needed because the next statement dereferences the pointer; no edges means an empty
  // distribution, not an error.
  if (!obj.APIEdges) return out;
  // An unset top becomes -1, so a query that passes -1 itself gets the same result as one that
  // leaves it out. The loop variable is not const, which allows RuleID to be moved out.
  for (auto& e : insights::edge::FrequencyDistribution(*obj.APIEdges, top.value_or(-1),
                                                       Ascending(direction))) {
    auto entry = std::make_shared<model::FrequencyDistributionEntry>();
    entry->Value = std::move(e.RuleID);
    entry->Frequency = e.Frequency;
    entry->Percentage = e.Percentage;
    out.push_back(std::move(entry));
  }
  return out;
}

gen::RefList<model::EdgeMatrixEntry> edgeInsightsResolver::Matrix(
    const gen::Context&, const model::EdgeInsights& obj,
    std::optional<std::vector<std::string>> links) {
  // Either input may be missing without the other. The static empties let the conditionals below
  // yield references, so the real lists are not copied.
  static const model::api::Edges kNoEdges;
  static const model::api::Duplicates kNoDuplicates;
  gen::RefList<model::EdgeMatrixEntry> out;
  for (auto& e :
       insights::edge::Matrix(obj.APIEdges ? *obj.APIEdges : kNoEdges,
                              obj.APIDuplicates ? *obj.APIDuplicates : kNoDuplicates, links)) {
    auto entry = std::make_shared<model::EdgeMatrixEntry>();
    entry->A = std::move(e.A);
    entry->B = std::move(e.B);
    // Links with a false flag are copied too, so an entry such as {"R1": true, "duplicate": false}
    // also shows what does not join the pair.
    for (const auto& [link, joined] : e.Links) entry->Links[link] = joined;
    out.push_back(std::move(entry));
  }
  return out;
}

// Record insights: selections.

gen::RefList<model::Record> recordInsightsResolver::Records(const gen::Context&, const Obj& obj) {
  // Passes the pointer itself, which may be null, and so does not go through RecordsOf.
  return mapToCustomerRecordList(obj.APIRecords);
}

// The conditions are mapped from their GraphQL form to the API's before the library sees them. The
// matching records go into a new Obj, and the list in obj stays as it was.
gen::Ref<Obj> recordInsightsResolver::Filter(const gen::Context&, const Obj& obj,
                                             gen::FilterConditions conditions) {
  return Selection(record::FilterShared(RecordsOf(obj), mapToAPIFilterCondition(conditions)));
}

gen::Ref<Obj> recordInsightsResolver::Sort(
    const gen::Context&, const Obj& obj,
    std::vector<std::shared_ptr<model::SortCriteria>> criteria) {
  std::vector<record::SortCriteria> converted;
  converted.reserve(criteria.size());
  for (const auto& c : criteria) {
    // The next line dereferences the criterion. Throwing refuses the whole sort; skipping the null
    // would quietly give an order the caller did not ask for.
    if (c == nullptr) throw platform::errors::Error("a sort criterion is null");
    // Criteria are converted in the order given, so the first one stays first for the library.
    converted.push_back({.Path = c->Field, .ASC = Ascending(c->Direction)});
  }
  return Selection(record::Sort(RecordsOf(obj), converted));
}

gen::RefList<Obj> recordInsightsResolver::Group(const gen::Context&, const Obj& obj,
                                                std::vector<std::string> fields,
                                                std::optional<bool> case_sensitive) {
  gen::RefList<Obj> out;
  // The reference is not const so that each group can be moved into its own Obj. The groups keep
  // the library's order, and no groups give an empty list.
  for (record::RecordRefs& group :
       record::Group(RecordsOf(obj), fields, case_sensitive.value_or(false))) {
    out.push_back(Selection(std::move(group)));
  }
  return out;
}

// A count of 10 without an offset asks for 10 records from position 0. Negative numbers pass
// through unchecked, so their meaning is up to the library.
gen::Ref<Obj> recordInsightsResolver::Limit(const gen::Context&, const Obj& obj, int64_t count,
                                            std::optional<int64_t> offset) {
  return Selection(record::Limit(RecordsOf(obj), count, offset.value_or(0)));
}

// The pointer that the library returns lives until the end of the statement, so the record stays
// held while it is mapped. Storing the result of get() first and mapping it in a later statement
// would lose that guarantee.
gen::Ref<model::Record> recordInsightsResolver::First(const gen::Context&, const Obj& obj) {
  return mapToCustomerRecord(record::First(RecordsOf(obj)).get());
}

gen::Ref<model::Record> recordInsightsResolver::Last(const gen::Context&, const Obj& obj) {
  return mapToCustomerRecord(record::Last(RecordsOf(obj)).get());
}

// The library picks the record by the given field, so the position in the list does not decide as
// it does in First.
gen::Ref<model::Record> recordInsightsResolver::Newest(const gen::Context&, const Obj& obj,
                                                       std::string field) {
  return mapToCustomerRecord(record::Newest(RecordsOf(obj), field).get());
}

gen::Ref<model::Record> recordInsightsResolver::Oldest(const gen::Context&, const Obj& obj,
                                                       std::string field) {
  return mapToCustomerRecord(record::Oldest(RecordsOf(obj), field).get());
}

// Record insights: values and statistics.

int64_t recordInsightsResolver::Count(const gen::Context&, const Obj& obj) {
  // Goes through RecordsOf, so a null list counts as 0; the cast turns the unsigned size into the
  // signed result type.
  return static_cast<int64_t>(RecordsOf(obj).size());
}

int64_t recordInsightsResolver::CountDistinct(const gen::Context&, const Obj& obj,
                                              std::vector<std::string> fields,
                                              std::optional<bool> case_sensitive) {
  // Unless the caller sets the flag, values are compared without regard to case, which can make
  // this count lower than a case-sensitive one.
  return record::CountDistinct(RecordsOf(obj), fields, case_sensitive.value_or(false));
}

gen::RecordInsightsResolver::ValueList recordInsightsResolver::Values(const gen::Context&,
                                                                      const Obj& obj,
                                                                      std::string field) {
  // The library's values are returned without a mapping step, unlike records, so its list type has
  // to fit ValueList.
  return record::Values(RecordsOf(obj), field);
}

gen::RecordInsightsResolver::ValueList recordInsightsResolver::ValuesDistinct(
    const gen::Context&, const Obj& obj, std::string field, std::optional<bool> case_sensitive) {
  return record::ValuesDistinct(RecordsOf(obj), field, case_sensitive.value_or(false));
}

gen::RecordInsightsResolver::ValueList recordInsightsResolver::Flatten(const gen::Context&,
                                                                       const Obj& obj,
                                                                       std::string field) {
  return record::Flatten(RecordsOf(obj), field);
}

gen::RecordInsightsResolver::ValueList recordInsightsResolver::FlattenDistinct(
    const gen::Context&, const Obj& obj, std::string field, std::optional<bool> case_sensitive) {
  // Uses the same default for the case flag as ValuesDistinct; keep the two alike, or the same
  // data would give different distinct values in each.
  return record::FlattenDistinct(RecordsOf(obj), field, case_sensitive.value_or(false));
}

gen::RefList<model::FrequencyDistributionEntry> recordInsightsResolver::FrequencyDistribution(
    const gen::Context&, const Obj& obj, std::string field, std::optional<bool> case_sensitive,
    std::optional<int64_t> top, std::optional<model::SortDirection> direction) {
  // The last three arguments are a bool, an integer and a bool, which convert to one another
  // silently. Swapping them would still compile, so check their order against the library when
  // changing this call.
  return Entries(record::FrequencyDistribution(RecordsOf(obj), field,
                                               case_sensitive.value_or(false), top.value_or(-1),
                                               Ascending(direction)));
}

// The library's optional is passed on as it is, so an empty result reaches the caller as "no
// value" and not as 0. The statistics below do the same.
std::optional<double> recordInsightsResolver::Average(const gen::Context&, const Obj& obj,
                                                      std::string field) {
  return record::Average(RecordsOf(obj), field);
}

std::optional<double> recordInsightsResolver::Max(const gen::Context&, const Obj& obj,
                                                  std::string field) {
  return record::Max(RecordsOf(obj), field);
}

std::optional<double> recordInsightsResolver::Median(const gen::Context&, const Obj& obj,
                                                     std::string field) {
  return record::Median(RecordsOf(obj), field);
}

std::optional<double> recordInsightsResolver::Min(const gen::Context&, const Obj& obj,
                                                  std::string field) {
  return record::Min(RecordsOf(obj), field);
}

std::optional<double> recordInsightsResolver::Sum(const gen::Context&, const Obj& obj,
                                                  std::string field) {
  return record::Sum(RecordsOf(obj), field);
}

std::optional<double> recordInsightsResolver::StandardDeviation(const gen::Context&, const Obj& obj,
                                                                std::string field) {
  return record::StandardDeviation(RecordsOf(obj), field);
}

// Unlike the other statistics that return an optional number, this one takes a case flag, with the
// same default of false as the distinct and grouping methods.
std::optional<double> recordInsightsResolver::Confidence(const gen::Context&, const Obj& obj,
                                                         std::string field,
                                                         std::optional<bool> case_sensitive) {
  return record::Confidence(RecordsOf(obj), field, case_sensitive.value_or(false));
}

}  // namespace server::graph
