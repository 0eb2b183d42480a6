// RecordInsights, EdgeInsights, EdgeMatrixEntry and FrequencyDistributionEntry.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {
namespace {

using Obj = model::RecordInsights;
using OptBool = std::optional<bool>;
using OptInt = std::optional<int64_t>;
using OptDirection = std::optional<model::SortDirection>;

// Decodes into a plain string, so this helper has no way to report a missing field name to its
// caller as the optional helpers below do.
std::string FieldArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<std::string>(d, c.arguments, "field", DecodeString);
}
// The outer lambda receives the whole JSON list and DecodeList applies DecodeString to each
// element, using the same decoder as the field's other arguments.
std::vector<std::string> FieldsArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<std::vector<std::string>>(
      d, c.arguments, "fields", [&](const json& v) { return DecodeList(d, v, DecodeString); });
}
// The optional keeps three inputs apart: no value, false and true. What no value means is decided
// by the resolver, not here.
OptBool CaseSensitiveArg(Decoder& d, const FieldCall& c) {
  return DecodeArgument<OptBool>(d, c.arguments, "caseSensitive",
                                 [](const json& v) { return Nullable(v, DecodeBoolean); });
}
// The name is a parameter because both top and offset are read this way. A given 0 and no value
// reach the resolver as different inputs.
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
// One binder serves six fields that differ only in the method called. The member pointer is copied
// into the stored lambda and applied to the resolver at call time: with "max" bound to Max,
// max(field: "x") ends in RecordInsights().Max(c.ctx, o, "x"). The optional result goes to Float
// as it is, so a statistic without a value needs no branch here.
void BindStatistic(BindContext& bc, const char* name, Statistic op) {
  Resolved<Obj>(bc, "RecordInsights", name, [op](const FieldCall& c, Decoder& d, const Obj& o) {
    std::string field = FieldArg(d, c);
    return Float((d.resolvers().RecordInsights().*op)(c.ctx, o, std::move(field)));
  });
}

// The value lists that take `field` (values, flatten) and those that also take `caseSensitive`
// (valuesDistinct, flattenDistinct).
using FieldList = RecordInsightsResolver::ValueList (RecordInsightsResolver::*)(const Context&,
                                                                                const Obj&,
                                                                                std::string);
using DistinctFieldList = RecordInsightsResolver::ValueList (RecordInsightsResolver::*)(
    const Context&, const Obj&, std::string, OptBool);
// Like BindStatistic, but for methods that return a ValueList. AnyList takes the call as well,
// since the elements are values of arbitrary JSON type.
void BindFieldList(BindContext& bc, const char* name, FieldList op) {
  Resolved<Obj>(bc, "RecordInsights", name, [op](const FieldCall& c, Decoder& d, const Obj& o) {
    std::string field = FieldArg(d, c);
    return AnyList(c, (d.resolvers().RecordInsights().*op)(c.ctx, o, std::move(field)));
  });
}
// Separate from BindFieldList because the extra OptBool parameter makes this a different member
// pointer type.
void BindDistinctFieldList(BindContext& bc, const char* name, DistinctFieldList op) {
  Resolved<Obj>(bc, "RecordInsights", name, [op](const FieldCall& c, Decoder& d, const Obj& o) {
    std::string field = FieldArg(d, c);
    // Decoded in its own statement after the field name. Inside the argument list of the call
    // below, C++ would leave the order of the two decodes unspecified.
    OptBool case_sensitive = CaseSensitiveArg(d, c);
    return AnyList(
        c, (d.resolvers().RecordInsights().*op)(c.ctx, o, std::move(field), case_sensitive));
  });
}

}  // namespace

// Every RecordInsights field is a resolver field, so several fields selected on one object may run
// at the same time over the same o; they get it as const and must only read it. Fields with the
// same signature share the binders above, the others are written out here. A common pattern runs
// through all of them: decode the arguments into locals in order, call the resolver, convert its
// result.
void BindRecordInsights(BindContext& bc) {
  const char* const kType = "RecordInsights";
  // The explicit return type matters: without it the lambda would return the resolver by value
  // instead of by reference. It captures nothing, so copying it into each binding costs nothing.
  auto resolver = [](Decoder& d) -> RecordInsightsResolver& {
    return d.resolvers().RecordInsights();
  };

  Resolved<Obj>(bc, kType, "records", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    return ObjectList(resolver(d).Records(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "filter", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    // Two levels of decoding: DecodeList walks the conditions argument, and the inner lambda turns
    // each element into one filter condition with the same decoder.
    auto conditions =
        DecodeArgument<FilterConditions>(d, c.arguments, "conditions", [&](const json& v) {
          return DecodeList(d, v, [&](const json& e) { return DecodeFilterCondition(d, e); });
        });
    return Object(resolver(d).Filter(c.ctx, o, std::move(conditions)));
  });
  Resolved<Obj>(bc, kType, "sort", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    using Criteria = std::vector<std::shared_ptr<model::SortCriteria>>;
    // Same nesting as in filter, with the elements held by shared pointer, as the resolver's
    // parameter requires.
    auto criteria = DecodeArgument<Criteria>(d, c.arguments, "criteria", [&](const json& v) {
      return DecodeList(d, v, [&](const json& e) { return DecodeSortCriteria(d, e); });
    });
    return Object(resolver(d).Sort(c.ctx, o, std::move(criteria)));
  });
  Resolved<Obj>(bc, kType, "group", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    // The locals fix the decoding order, fields before caseSensitive, and let the list be moved
    // into the call.
    auto fields = FieldsArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return ObjectList(resolver(d).Group(c.ctx, o, std::move(fields), case_sensitive));
  });
  Resolved<Obj>(bc, kType, "limit", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    // The count has to be a number, while offset may be left without a value: limit(count: 10,
    // offset: 20) passes 10 and 20, and an offset of null passes 10 and an empty optional.
    auto count = DecodeArgument<int64_t>(d, c.arguments, "count", DecodeInt);
    auto offset = OptIntArg(d, c, "offset");
    return Object(resolver(d).Limit(c.ctx, o, count, offset));
  });
  Resolved<Obj>(bc, kType, "count", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    return Int(resolver(d).Count(c.ctx, o));
  });
  Resolved<Obj>(
      bc, kType, "countDistinct", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
        // Takes the same two arguments as group, but answers with a number instead of a list of
        // objects.
        auto fields = FieldsArg(d, c);
        auto case_sensitive = CaseSensitiveArg(d, c);
        return Int(resolver(d).CountDistinct(c.ctx, o, std::move(fields), case_sensitive));
      });
  // There is no check for an empty record list here or in last; whatever the resolver returns goes
  // straight to Object.
  Resolved<Obj>(bc, kType, "first", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    return Object(resolver(d).First(c.ctx, o));
  });
  Resolved<Obj>(bc, kType, "last", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    return Object(resolver(d).Last(c.ctx, o));
  });
  // The string is the schema's field name and the member pointer is the method behind it. They are
  // paired by hand, and a swap between methods of the same signature would still compile.
  BindFieldList(bc, "values", &RecordInsightsResolver::Values);
  BindDistinctFieldList(bc, "valuesDistinct", &RecordInsightsResolver::ValuesDistinct);
  Resolved<Obj>(bc, kType, "frequencyDistribution",
                [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
                  // The only RecordInsights field with four arguments. For field "city", top 3 and
                  // a null direction, the resolver gets "city", whatever caseSensitive decoded to,
                  // 3 and an empty direction.
                  auto field = FieldArg(d, c);
                  auto case_sensitive = CaseSensitiveArg(d, c);
                  auto top = OptIntArg(d, c, "top");
                  auto direction = DirectionArg(d, c);
                  return ObjectList(resolver(d).FrequencyDistribution(
                      c.ctx, o, std::move(field), case_sensitive, top, direction));
                });
  // These six methods must keep the exact Statistic signature; one that gains a parameter needs a
  // binding of its own, as confidence has.
  BindStatistic(bc, "average", &RecordInsightsResolver::Average);
  BindStatistic(bc, "max", &RecordInsightsResolver::Max);
  BindStatistic(bc, "median", &RecordInsightsResolver::Median);
  BindStatistic(bc, "min", &RecordInsightsResolver::Min);
  BindStatistic(bc, "sum", &RecordInsightsResolver::Sum);
  BindStatistic(bc, "standardDeviation", &RecordInsightsResolver::StandardDeviation);
  // Answers a number like the statistics above, but also takes caseSensitive, so it does not fit
  // the Statistic pointer type.
  Resolved<Obj>(bc, kType, "confidence", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    auto case_sensitive = CaseSensitiveArg(d, c);
    return Float(resolver(d).Confidence(c.ctx, o, std::move(field), case_sensitive));
  });
  // Differs from first and last in that the caller names the field to compare by; oldest below is
  // its mirror image.
  Resolved<Obj>(bc, kType, "newest", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return Object(resolver(d).Newest(c.ctx, o, std::move(field)));
  });
  Resolved<Obj>(bc, kType, "oldest", [resolver](const FieldCall& c, Decoder& d, const Obj& o) {
    auto field = FieldArg(d, c);
    return Object(resolver(d).Oldest(c.ctx, o, std::move(field)));
  });
  BindFieldList(bc, "flatten", &RecordInsightsResolver::Flatten);
  BindDistinctFieldList(bc, "flattenDistinct", &RecordInsightsResolver::FlattenDistinct);

  using Entry = model::FrequencyDistributionEntry;
  // The entries come finished from a resolver, so their fields are plain reads and need only the
  // binding table, not the resolver root.
  Bindings& b = bc.bindings;
  // The value can be of any JSON type, and Any needs the call to convert it, hence PlainCall; the
  // two numbers below do without.
  PlainCall<Entry>(b, "FrequencyDistributionEntry", "value",
                   [](const FieldCall& c, const Entry& e) { return Any(c, e.Value); });
  Plain<Entry>(b, "FrequencyDistributionEntry", "frequency",
               [](const Entry& e) { return Int(e.Frequency); });
  Plain<Entry>(b, "FrequencyDistributionEntry", "percentage",
               [](const Entry& e) { return Float(e.Percentage); });
}

// Follows the same scheme as BindRecordInsights: the three EdgeInsights fields call resolvers, and
// the matrix entries they lead to are read in place.
void BindEdgeInsights(BindContext& bc) {
  using Edges = model::EdgeInsights;
  // As above, the written return type keeps this a reference to the resolver and not a copy.
  auto resolver = [](Decoder& d) -> EdgeInsightsResolver& { return d.resolvers().EdgeInsights(); };
  Resolved<Edges>(bc, "EdgeInsights", "count",
                  [resolver](const FieldCall& c, Decoder& d, const Edges& o) {
                    return Int(resolver(d).Count(c.ctx, o));
                  });
  Resolved<Edges>(bc, "EdgeInsights", "frequencyDistribution",
                  [resolver](const FieldCall& c, Decoder& d, const Edges& o) {
                    // Both arguments are optional and use the same helpers as the record version,
                    // so an unset top or direction is passed on empty and the resolver picks the
                    // behaviour.
                    auto top = OptIntArg(d, c, "top");
                    auto direction = DirectionArg(d, c);
                    return ObjectList(resolver(d).FrequencyDistribution(c.ctx, o, top, direction));
                  });
  Resolved<Edges>(bc, "EdgeInsights", "matrix",
                  [resolver](const FieldCall& c, Decoder& d, const Edges& o) {
                    using Links = std::optional<std::vector<std::string>>;
                    // DecodeOptionalList fits the optional parameter, so Matrix can tell an absent
                    // list from an empty one, which the plain list of FieldsArg could not express.
                    auto links = DecodeArgument<Links>(d, c.arguments, "links", [&](const json& v) {
                      return DecodeOptionalList(d, v, DecodeString);
                    });
                    return ObjectList(resolver(d).Matrix(c.ctx, o, std::move(links)));
                  });

  using Entry = model::EdgeMatrixEntry;
  Bindings& b = bc.bindings;
  Plain<Entry>(b, "EdgeMatrixEntry", "a", [](const Entry& e) { return String(e.A); });
  Plain<Entry>(b, "EdgeMatrixEntry", "b", [](const Entry& e) { return String(e.B); });
  // Links goes through Any and not StringList, so this field needs the call while a and b do not.
  PlainCall<Entry>(b, "EdgeMatrixEntry", "links",
                   [](const FieldCall& c, const Entry& e) { return Any(c, e.Links); });
}

}  // namespace server::graph::generated
