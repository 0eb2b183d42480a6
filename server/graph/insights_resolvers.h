// The resolvers of the record and edge insights of an entity: every field of RecordInsights and
// EdgeInsights, computed by the insights library over what the dispatcher returned with the entity.
//
// They hold no state and never call the dispatcher. Record lists are shared: a selection field
// answers a new RecordInsights over a new list of the same record references, so the fields of
// one value may run at once. Optional arguments default to case-insensitive comparison, top -1
// (all entries), offset 0 and ascending order (only DESC sorts descending). Errors of the library
// are the field's error, unchanged.
#pragma once

#include "server/graph/generated/resolvers.h"

namespace server::graph {

namespace gen = server::graph::generated;

class edgeInsightsResolver : public gen::EdgeInsightsResolver {
 public:
  int64_t Count(const gen::Context& ctx, const gen::model::EdgeInsights& obj) override;
  gen::RefList<gen::model::FrequencyDistributionEntry> FrequencyDistribution(
      const gen::Context& ctx, const gen::model::EdgeInsights& obj, std::optional<int64_t> top,
      std::optional<gen::model::SortDirection> direction) override;
  gen::RefList<gen::model::EdgeMatrixEntry> Matrix(
      const gen::Context& ctx, const gen::model::EdgeInsights& obj,
      std::optional<std::vector<std::string>> links) override;
};

class recordInsightsResolver : public gen::RecordInsightsResolver {
 public:
  gen::RefList<gen::model::Record> Records(const gen::Context& ctx, const Obj& obj) override;
  gen::Ref<Obj> Filter(const gen::Context& ctx, const Obj& obj,
                       gen::FilterConditions conditions) override;
  gen::Ref<Obj> Sort(const gen::Context& ctx, const Obj& obj,
                     std::vector<std::shared_ptr<gen::model::SortCriteria>> criteria) override;
  gen::RefList<Obj> Group(const gen::Context& ctx, const Obj& obj, std::vector<std::string> fields,
                          std::optional<bool> case_sensitive) override;
  gen::Ref<Obj> Limit(const gen::Context& ctx, const Obj& obj, int64_t count,
                      std::optional<int64_t> offset) override;
  int64_t Count(const gen::Context& ctx, const Obj& obj) override;
  int64_t CountDistinct(const gen::Context& ctx, const Obj& obj, std::vector<std::string> fields,
                        std::optional<bool> case_sensitive) override;
  gen::Ref<gen::model::Record> First(const gen::Context& ctx, const Obj& obj) override;
  gen::Ref<gen::model::Record> Last(const gen::Context& ctx, const Obj& obj) override;
  ValueList Values(const gen::Context& ctx, const Obj& obj, std::string field) override;
  ValueList ValuesDistinct(const gen::Context& ctx, const Obj& obj, std::string field,
                           std::optional<bool> case_sensitive) override;
  gen::RefList<gen::model::FrequencyDistributionEntry> FrequencyDistribution(
      const gen::Context& ctx, const Obj& obj, std::string field,
      std::optional<bool> case_sensitive, std::optional<int64_t> top,
      std::optional<gen::model::SortDirection> direction) override;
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
