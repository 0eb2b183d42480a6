// Operation names are unique within a document.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Records the first location of each operation name and reports every later use of the name with
// both locations.
class UniqueOperationNames : public Rule {
 public:
  void EnterOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    // Anonymous operations have no name to compare.
    if (!op.name) return;
    auto [it, inserted] = seen_.emplace(op.name->value, op.name->loc);
    if (!inserted) {
      ctx.Report(fmt::format("There can be only one operation named \"{}\".", op.name->value),
                 {it->second, op.name->loc});
    }
  }

 private:
  // Must outlive a single hook call, since the names being compared belong to different
  // operations.
  std::map<std::string, Location> seen_;
};

}  // namespace

std::unique_ptr<Rule> NewUniqueOperationNames() { return std::make_unique<UniqueOperationNames>(); }

}  // namespace platform::graphql::validation
