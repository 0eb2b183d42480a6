// A subscription selects exactly one root field, and not an introspection field.
#include <fmt/format.h>

#include "platform/graphql/execution/collect_fields.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Checks the root fields of subscription operations. It fills an execution context by hand and
// reuses the executor's field collection instead of reading the selection set directly. The result
// is tested twice, for its size and for names starting with two underscores, so one operation can
// give both kinds of error.
class SingleFieldSubscriptions : public Rule {
 public:
  void EnterOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    if (op.operation != language::OperationType::kSubscription) return;
    const type::NamedType* root = ctx.schema().SubscriptionType();
    if (!root) return;
    execution::OperationContext oc;
    oc.schema = &ctx.schema();
    oc.document = &ctx.document();
    oc.operation = &op;
    for (const auto& def : ctx.document().definitions) {
      if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
        // When a fragment name is repeated, emplace keeps the first definition.
        oc.fragments.emplace(f->name.value, f);
      }
    }
    execution::FieldList fields = execution::CollectFields(oc, root, op.selection_set);
    std::string prefix =
        op.name ? fmt::format("Subscription \"{}\"", op.name->value) : "Anonymous Subscription";
    if (fields.size() > 1) {
      std::vector<Location> locs;
      // Starts at 1 to leave out the first field: with a, b and c collected, the error lists the
      // nodes of b and c.
      for (std::size_t i = 1; i < fields.size(); ++i) {
        for (const auto* n : fields[i].nodes) locs.push_back(n->loc);
      }
      ctx.Report(prefix + " must select only one top level field.", std::move(locs));
    }
    // Runs even when there is a single field, and gives one error per matching entry.
    for (const auto& f : fields) {
      if (f.name.rfind("__", 0) == 0) {
        std::vector<Location> locs;
        for (const auto* n : f.nodes) locs.push_back(n->loc);
        ctx.Report(prefix + " must not select an introspection top level field.", std::move(locs));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewSingleFieldSubscriptions() {
  return std::make_unique<SingleFieldSubscriptions>();
}

}  // namespace platform::graphql::validation
