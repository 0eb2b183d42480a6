/*
 * Estimates a query's cost from its selections and coerced arguments, without running a resolver.
 * CostOf collects the root fields, has one ValueCounter size each of them, and scales a search by
 * the entities that SearchEntities reads from its input. It keeps two tallies side by side, one
 * taking an unpaged search at its largest and one taking it as a single page. CostBoundPassed and
 * the two IsHeavy checks then only compare the finished QueryCost with fixed limits. Sums and
 * products saturate, so an enormous query still compares as too large instead of wrapping round to
 * a small number.
 */
#include "server/graph/generated/request_cost.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/graphql/execution/collect_fields.h"
#include "platform/graphql/execution/values.h"
#include "server/graph/generated/limits.h"

namespace server::graph::generated {
namespace {

namespace execution = platform::graphql::execution;
namespace language = platform::graphql::language;
namespace type = platform::graphql::type;

// The selections visited at most while counting values: the fragments of a document may repeat a
// selection many times over (validation bounds that too), and the count saturates past it.
constexpr size_t kMaxVisits = 1'000'000;

// Comparing a with the room left under the limit decides the case before the sum is formed.
size_t SaturatingAdd(size_t a, size_t b) {
  return a > kSaturatedValues - b ? kSaturatedValues : a + b;
}

// The zero test also keeps the division below from dividing by zero. Dividing the limit by b finds
// an excessive product without computing it.
size_t SaturatingMul(size_t a, size_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturatedValues / b ? kSaturatedValues : a * b;
}

// Counts the values the selections of a query may build (QueryCost::values).
class ValueCounter {
 public:
  explicit ValueCounter(const execution::OperationContext& op) : op_(op) {}

  // parent is the type the fields are looked up on and may be null when a type is not found; the
  // fields are then counted as 1 each. An inline fragment without a type condition keeps the
  // enclosing parent, and a spread of an unknown fragment adds nothing.
  size_t Count(const language::SelectionSet& set, const type::NamedType* parent) {
    size_t total = 0;
    for (const language::Selection& s : set.selections) {
      // Passing the visit limit answers the saturated count, not the partial total, so that a walk
      // cut short never looks cheap.
      if (++visits_ > kMaxVisits) return kSaturatedValues;
      switch (s.kind) {
        case language::Selection::Kind::kField:
          total = SaturatingAdd(total, CountField(s, parent));
          break;
        case language::Selection::Kind::kInlineFragment:
          total = SaturatingAdd(
              total,
              Count(s.selection_set,
                    s.type_condition ? op_.schema->FindType(s.type_condition->value) : parent));
          break;
        case language::Selection::Kind::kFragmentSpread:
          if (const language::FragmentDefinition* f = op_.FindFragment(s.name.value)) {
            total = SaturatingAdd(
                total, Count(f->selection_set, op_.schema->FindType(f->type_condition.value)));
          }
          break;
      }
    }
    return total;
  }

  // Counts the field itself plus everything below it, times the estimate for each list in its
  // type. A list of objects with two leaf fields selected gives 1 + 2 * kListEstimate.
  size_t CountField(const language::Selection& s, const type::NamedType* parent) {
    if (++visits_ > kMaxVisits) return kSaturatedValues;
    const type::Field* def = parent != nullptr ? parent->FindField(s.name.value) : nullptr;
    // A field with no selections below it counts 1 even when its type is a list, so a list of
    // strings is one value.
    if (def == nullptr || s.selection_set.empty()) return 1;
    size_t repeat = 1;
    const language::TypeRef* t = def->type.get();
    // Walks from the outermost wrapper to the named type. Only list wrappers multiply, so a list
    // of lists repeats kListEstimate * kListEstimate times.
    while (t->kind != language::TypeRef::Kind::kNamed) {
      if (t->kind == language::TypeRef::Kind::kList) repeat = SaturatingMul(repeat, kListEstimate);
      t = t->of.get();
    }
    size_t below = Count(s.selection_set, op_.schema->FindType(t->name.value));
    return SaturatingAdd(1, SaturatingMul(below, repeat));
  }

 private:
  const execution::OperationContext& op_;
  // Shared by all calls on one counter. CostOf walks the root fields and then the whole selection
  // set with the same counter, so the limit covers both walks together; a nested field uses two
  // visits, one in Count and one in CountField.
  size_t visits_ = 0;
};

// The entities a `search` field may answer, and whether it asks for a page.
struct SearchSize {
  size_t entities = 0;
  bool paged = true;
};

// An empty result means no entities and paged, so a search whose input cannot be read still counts
// as a read but adds no entities.
SearchSize SearchEntities(const execution::OperationContext& op, const type::Field& def,
                          const execution::CollectedField& f) {
  nlohmann::json args;
  try {
    args = execution::CoerceArgumentValues(*op.schema, def.arguments, f.Node().arguments,
                                           op.variables, f.Node().loc);
  } catch (const language::RequestError&) {
    return {};
  }
  auto input = args.find("input");
  if (input == args.end() || !input->is_object()) return {};
  auto page = input->find("page");
  // page is tested before pageSize: an input with pageSize 10 and no page is still unpaged, and
  // its pageSize is ignored.
  if (page == input->end() || page->is_null()) return {kUnpagedSearchEntities, false};
  auto size = input->find("pageSize");
  if (size == input->end() || size->is_null()) return {kDefaultPageSize, true};
  if (!size->is_number_integer() || size->get<int64_t>() < 0) return {};
  return {static_cast<size_t>(size->get<int64_t>()), true};
}

}  // namespace

QueryCost CostOf(const execution::OperationContext& op) {
  QueryCost cost;
  if (op.operation == nullptr || op.operation->operation != language::OperationType::kQuery) {
    return cost;
  }
  const type::NamedType* query = op.schema->QueryType();
  if (query == nullptr) return cost;
  ValueCounter counter(op);
  for (const execution::CollectedField& f :
       execution::CollectFields(op, query, op.operation->selection_set)) {
    const type::Field* def = query->FindField(f.name);
    // Such a field is left out of the weights, but the Count at the end still adds it to values.
    if (def == nullptr) continue;
    size_t values = 0;
    // One collected field may come from several selections with the same response key, and the
    // selections below each of them add up.
    for (const language::Selection* node : f.nodes) {
      values = SaturatingAdd(values, counter.CountField(*node, query));
    }
    size_t paged_values = values;
    if (f.name == "search") {
      ++cost.reads;
      const SearchSize size = SearchEntities(op, *def, f);
      const size_t entities = size.entities;
      // Only an unpaged search differs between the two tallies; a paged one enters both with its
      // own size.
      const size_t paged = size.paged ? entities : kDefaultPageSize;
      cost.entities = SaturatingAdd(cost.entities, entities);
      cost.paged_entities = SaturatingAdd(cost.paged_entities, paged);
      // Its entities are counted kListEstimate times in values; they may be as many as it may
      // answer.
      paged_values = std::max(values, SaturatingMul(values / kListEstimate, paged));
      // This must come after paged_values, which needs the unscaled count. Dividing by
      // kListEstimate recovers roughly the values per entity: were the estimate 10, a count of 22
      // would leave 2 per entity, and 50 entities would raise it to 100. The max keeps the plain
      // count when the search may answer fewer entities than the estimate.
      values = std::max(values, SaturatingMul(values / kListEstimate, entities));
    } else if (f.name == "entity" || f.name == "entityByRecord") {
      ++cost.reads;
      cost.entities = SaturatingAdd(cost.entities, 1);
      cost.paged_entities = SaturatingAdd(cost.paged_entities, 1);
    }
    cost.weight = SaturatingAdd(cost.weight, values);
    cost.paged_weight = SaturatingAdd(cost.paged_weight, paged_values);
  }
  // Taken over the raw selections and without the search scaling, so values can be far below
  // weight.
  cost.values = counter.Count(op.operation->selection_set, query);
  return cost;
}

// Reads are tested first, then entities, then values, and only the first excess is reported. A
// cost equal to a bound is accepted. Weight is not tested here, as it only chooses how a query is
// run.
std::optional<language::GraphQLError> CostBoundPassed(const QueryCost& cost) {
  std::string message;
  if (cost.reads > kMaxRequestReads) {
    message = fmt::format("the request makes {} searches and look-ups, more than the bound of {}",
                          cost.reads, kMaxRequestReads);
  } else if (cost.entities > kMaxRequestEntities) {
    message = fmt::format(
        "the searches and look-ups of the request may answer {} entities, more than the bound "
        "of {}",
        cost.entities, kMaxRequestEntities);
  } else if (cost.values > kMaxRequestValues) {
    message = fmt::format(
        "the request may answer {} values (each field once, {} times in each list it is in), "
        "more than the bound of {}",
        cost.values, kListEstimate, kMaxRequestValues);
  } else {
    return std::nullopt;
  }
  return language::GraphQLError{std::move(message), {}, {}, nullptr};
}

// One figure over its limit is enough, and a figure equal to its limit is not heavy.
bool IsHeavy(const QueryCost& cost) {
  return cost.reads > kHeavyQueryReads || cost.entities > kHeavyQueryEntities ||
         cost.values > kHeavyQueryValues || cost.weight > kHeavyQueryWeight;
}

// Reads and values are compared as in IsHeavy; only entities and weight give way to their paged
// forms. An unpaged search selecting a few record fields can therefore be heavy there and ordinary
// here.
bool IsHeavyWhenMetered(const QueryCost& cost) {
  return cost.reads > kHeavyQueryReads || cost.paged_entities > kHeavyQueryEntities ||
         cost.values > kHeavyQueryValues || cost.paged_weight > kHeavyQueryWeight;
}

}  // namespace server::graph::generated
