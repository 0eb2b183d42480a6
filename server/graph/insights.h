// The insights of an entity's edges and records. Counting and plain record access are answered
// here; every statistic, selection and distribution needs the record and edge insights library,
// which this build does not have yet: those fields fail with kInsightsMissing.
#pragma once

#include <string_view>

#include "server/graph/generated/resolvers.h"

namespace server::graph {

namespace gen = server::graph::generated;

// Holds exactly one placeholder because Missing passes one argument, the dotted field name such as
// "recordInsights.max". A second placeholder would make the formatting itself throw.
inline constexpr std::string_view kInsightsMissing =
    "{} is not available: this server is built without the insights library";

// Declares no fields of its own: each method works only from the obj it is given. The override
// marks make the compiler reject a signature that no longer matches the generated interface.
class edgeInsightsResolver : public gen::EdgeInsightsResolver {
 public:
  // Answers 0 for a null edge list, whichever definition is linked.
  int64_t Count(const gen::Context& ctx, const gen::model::EdgeInsights& obj) override;
  // In the library-backed definition an unset top is passed on as -1 and an unset direction means
  // ascending.
  gen::RefList<gen::model::FrequencyDistributionEntry> FrequencyDistribution(
      const gen::Context& ctx, const gen::model::EdgeInsights& obj, std::optional<int64_t> top,
      std::optional<gen::model::SortDirection> direction) override;
  // links stays optional all the way to the library, so an unset list and an empty one remain
  // different inputs.
  gen::RefList<gen::model::EdgeMatrixEntry> Matrix(
      const gen::Context& ctx, const gen::model::EdgeInsights& obj,
      std::optional<std::vector<std::string>> links) override;
};

// Methods returning Obj give new selections and leave the const obj alone. A selection is itself
// an Obj, so a query can nest them, for example filter, then sort, then first.
class recordInsightsResolver : public gen::RecordInsightsResolver {
 public:
  gen::RefList<gen::model::Record> Records(const gen::Context& ctx, const Obj& obj) override;
  gen::Ref<Obj> Filter(const gen::Context& ctx, const Obj& obj,
                       gen::FilterConditions conditions) override;
  // The library-backed definition refuses the whole call with an error when one criterion is null.
  gen::Ref<Obj> Sort(const gen::Context& ctx, const Obj& obj,
                     std::vector<std::shared_ptr<gen::model::SortCriteria>> criteria) override;
  // An unset case_sensitive means false, here and in the other methods that take it.
  gen::RefList<Obj> Group(const gen::Context& ctx, const Obj& obj, std::vector<std::string> fields,
                          std::optional<bool> case_sensitive) override;
  // An unset offset means 0. Neither number is checked for its range before it reaches the
  // library.
  gen::Ref<Obj> Limit(const gen::Context& ctx, const Obj& obj, int64_t count,
                      std::optional<int64_t> offset) override;
  int64_t Count(const gen::Context& ctx, const Obj& obj) override;
  int64_t CountDistinct(const gen::Context& ctx, const Obj& obj, std::vector<std::string> fields,
                        std::optional<bool> case_sensitive) override;
  // First and Last go by position in the list, while Newest and Oldest take the field to compare
  // by.
  gen::Ref<gen::model::Record> First(const gen::Context& ctx, const Obj& obj) override;
  gen::Ref<gen::model::Record> Last(const gen::Context& ctx, const Obj& obj) override;
  ValueList Values(const gen::Context& ctx, const Obj& obj, std::string field) override;
  ValueList ValuesDistinct(const gen::Context& ctx, const Obj& obj, std::string field,
                           std::optional<bool> case_sensitive) override;
  // Unset top and direction have the same defaults as in the edge version: -1 and ascending.
  gen::RefList<gen::model::FrequencyDistributionEntry> FrequencyDistribution(
      const gen::Context& ctx, const Obj& obj, std::string field,
      std::optional<bool> case_sensitive, std::optional<int64_t> top,
      std::optional<gen::model::SortDirection> direction) override;
  // The optional result keeps "no value" apart from 0, so callers should not replace one with the
  // other. The same holds for the other numeric statistics.
  std::optional<double> Average(const gen::Context& ctx, const Obj& obj,
                                std::string field) override;
  std::optional<double> Max(const gen::Context& ctx, const Obj& obj, std::string field) override;
  std::optional<double> Median(const gen::Context& ctx, const Obj& obj, std::string field) override;
  std::optional<double> Min(const gen::Context& ctx, const Obj& obj, std::string field) override;
  std::optional<double> Sum(const gen::Context& ctx, const Obj& obj, std::string field) override;
  std::optional<double> StandardDeviation(const gen::Context& ctx, const Obj& obj,
                                          std::string field) override;
  std::optional<double> Confidence(const gen::Context& ctx, const Obj& obj, std::string field,
                                   std::optional<bool> case_sensitive) override;
  gen::Ref<gen::model::Record> Newest(const gen::Context& ctx, const Obj& obj,
                                      std::string field) override;
  gen::Ref<gen::model::Record> Oldest(const gen::Context& ctx, const Obj& obj,
                                      std::string field) override;
  ValueList Flatten(const gen::Context& ctx, const Obj& obj, std::string field) override;
  ValueList FlattenDistinct(const gen::Context& ctx, const Obj& obj, std::string field,
                            std::optional<bool> case_sensitive) override;
};

}  // namespace server::graph
