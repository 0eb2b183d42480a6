// RecordInsights, EdgeInsights, EdgeMatrixEntry and FrequencyDistributionEntry.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {
namespace {

using Obj = model::RecordInsights;
using OptBool = std::optional<bool>;
using OptInt = std::optional<int64_t>;
using OptDirection = std::optional<model::SortDirection>;

std::string FieldArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<std::string>(d, c.arguments, "field", DecodeString);
}
std::vector<std::string> FieldsArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<std::vector<std::string>>(
      d, c.arguments, "fields", [&](const json& v) { return DecodeList(d, v, DecodeString); });
}
OptBool CaseSensitiveArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<OptBool>(d, c.arguments, "caseSensitive",
                                 [](const json& v) { return Nullable(v, DecodeBoolean); });
}
OptInt OptIntArg(Decoder& d, const FieldCall& c, std::string_view name) {
  return DecodeArgument<OptInt>(d, c.arguments, name,
                                [](const json& v) { return Nullable(v, DecodeInt); });
}
OptDirection DirectionArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<OptDirection>(
      d, c.arguments, "direction", [](const json& v) { return Nullable(v, DecodeSortDirection); });
}

// The statistics that take only `field` and answer an optional number.
using Statistic = std::optional<double> (RecordInsightsResolver::*)(const Context&, const Obj&,
                                                                    std::string);
void BindStatistic(BindContext& bc, const char* name, Statistic op) {
  Resolved<Obj>(bc, "RecordInsights", name, [op](const FieldCall& c, Decoder& d, const Obj& o) {
    std::string field = FieldArg(d, c);
    return Float((d.resolvers().RecordInsights().*op)(c.ctx, o, std::move(field)));
  });
}

}  // namespace

void BindRecordInsights(BindContext& bc) {
  const char* kType = "RecordInsights";
  auto R = [](Decoder& d) -> RecordInsightsResolver& { return d.resolvers().RecordInsights(); };

  Resolved<Obj>(bc, kType, "records", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    return ObjectList(R(d).Records(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "filter", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto conditions =
        DecodeArgument<FilterConditions>(d, c.arguments, "conditions", [&](const json& v) {
          return DecodeList(d, v, [&](const json& e) { return DecodeFilterCondition(d, e); });
        });
    return Object(R(d).Filter(c.ctx, o, std::move(conditions)));
  });
  Resolved<Obj>(bc, kType, "sort", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    using Criteria = std::vector<std::shared_ptr<model::SortCriteria>>;
    auto criteria = DecodeArgument<Criteria>(d, c.arguments, "criteria", [&](const json& v) {
      return DecodeList(d, v, [&](const json& e) { return DecodeSortCriteria(d, e); });
    });
    return Object(R(d).Sort(c.ctx, o, std::move(criteria)));
  });
  Resolved<Obj>(bc, kType, "group", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto fields = FieldsArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return ObjectList(R(d).Group(c.ctx, o, std::move(fields), case_sensitive));
  });
  Resolved<Obj>(bc, kType, "limit", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto count = DecodeArgument<int64_t>(d, c.arguments, "count", DecodeInt);
    auto offset = OptIntArg(d, c, "offset");
    return Object(R(d).Limit(c.ctx, o, count, offset));
  });
  Resolved<Obj>(bc, kType, "count", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    return Int(R(d).Count(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "countDistinct", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto fields = FieldsArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return Int(R(d).CountDistinct(c.ctx, o, std::move(fields), case_sensitive));
  });
  Resolved<Obj>(bc, kType, "first", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    return Object(R(d).First(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "last", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    return Object(R(d).Last(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "values", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return AnyList(c, R(d).Values(c.ctx, o, std::move(field)));
  });
  Resolved<Obj>(bc, kType, "valuesDistinct", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return AnyList(c, R(d).ValuesDistinct(c.ctx, o, std::move(field), case_sensitive));
  });
  Resolved<Obj>(
      bc, kType, "frequencyDistribution", [R](const FieldCall& c, Decoder& d, const Obj& o) {
        auto field = FieldArg(d, c);
        auto case_sensitive = CaseSensitiveArg(d, c);
        auto top = OptIntArg(d, c, "top");
        auto direction = DirectionArg(d, c);
        return ObjectList(
            R(d).FrequencyDistribution(c.ctx, o, std::move(field), case_sensitive, top, direction));
      });
  BindStatistic(bc, "average", &RecordInsightsResolver::Average);
  BindStatistic(bc, "max", &RecordInsightsResolver::Max);
  BindStatistic(bc, "median", &RecordInsightsResolver::Median);
  BindStatistic(bc, "min", &RecordInsightsResolver::Min);
  BindStatistic(bc, "sum", &RecordInsightsResolver::Sum);
  BindStatistic(bc, "standardDeviation", &RecordInsightsResolver::StandardDeviation);
  Resolved<Obj>(bc, kType, "confidence", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return Float(R(d).Confidence(c.ctx, o, std::move(field), case_sensitive));
  });
  Resolved<Obj>(bc, kType, "newest", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return Object(R(d).Newest(c.ctx, o, std::move(field)));
  });
  Resolved<Obj>(bc, kType, "oldest", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return Object(R(d).Oldest(c.ctx, o, std::move(field)));
  });
  Resolved<Obj>(bc, kType, "flatten", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return AnyList(c, R(d).Flatten(c.ctx, o, std::move(field)));
  });
  Resolved<Obj>(bc, kType, "flattenDistinct", [R](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return AnyList(c, R(d).FlattenDistinct(c.ctx, o, std::move(field), case_sensitive));
  });

  using Entry = model::FrequencyDistributionEntry;
  Bindings& b = bc.bindings;
  PlainCall<Entry>(b, "FrequencyDistributionEntry", "value",
                   [](const FieldCall& c, const Entry& e) { return Any(c, e.Value); });
  Plain<Entry>(b, "FrequencyDistributionEntry", "frequency",
               [](const Entry& e) { return Int(e.Frequency); });
  Plain<Entry>(b, "FrequencyDistributionEntry", "percentage",
               [](const Entry& e) { return Float(e.Percentage); });
}

void BindEdgeInsights(BindContext& bc) {
  using Edges = model::EdgeInsights;
  auto E = [](Decoder& d) -> EdgeInsightsResolver& { return d.resolvers().EdgeInsights(); };
  Resolved<Edges>(bc, "EdgeInsights", "count", [E](const FieldCall& c, Decoder& d, const Edges& o) {
    return Int(E(d).Count(c.ctx, o));
  });
  Resolved<Edges>(bc, "EdgeInsights", "frequencyDistribution",
                  [E](const FieldCall& c, Decoder& d, const Edges& o) {
                    auto top = OptIntArg(d, c, "top");
                    auto direction = DirectionArg(d, c);
                    return ObjectList(E(d).FrequencyDistribution(c.ctx, o, top, direction));
                  });
  Resolved<Edges>(bc, "EdgeInsights", "matrix",
                  [E](const FieldCall& c, Decoder& d, const Edges& o) {
                    using Links = std::optional<std::vector<std::string>>;
                    auto links = DecodeArgument<Links>(d, c.arguments, "links", [&](const json& v) {
                      return DecodeOptionalList(d, v, DecodeString);
                    });
                    return ObjectList(E(d).Matrix(c.ctx, o, std::move(links)));
                  });

  using Entry = model::EdgeMatrixEntry;
  Bindings& b = bc.bindings;
  Plain<Entry>(b, "EdgeMatrixEntry", "a", [](const Entry& e) { return String(e.A); });
  Plain<Entry>(b, "EdgeMatrixEntry", "b", [](const Entry& e) { return String(e.B); });
  PlainCall<Entry>(b, "EdgeMatrixEntry", "links",
                   [](const FieldCall& c, const Entry& e) { return Any(c, e.Links); });
}

}  // namespace server::graph::generated
