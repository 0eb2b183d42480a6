// Variable names are unique within an operation.
#include <fmt/format.h>

#include <unordered_map>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Groups an operation's variable definitions by name and reports each repeated name once, with all
// its locations. Grouping starts afresh for each operation, so two operations may both declare
// $id.
class UniqueVariableNames : public Rule {
 public:
  void EnterOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    std::vector<std::pair<std::string, std::vector<Location>>> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& v : op.variables) {
      auto [it, inserted] = index.emplace(v.variable.value, groups.size());
      if (inserted) groups.push_back({v.variable.value, {}});
      groups[it->second].second.push_back(v.variable.loc);
    }
    // Walks the vector rather than the hash map, so errors follow the order in which names first
    // appear.
    for (auto& [name, locs] : groups) {
      if (locs.size() > 1) {
        // The dollar sign is plain text to fmt; only the braces are replaced.
        ctx.Report(fmt::format("There can be only one variable named \"${}\".", name),
                   std::move(locs));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewUniqueVariableNames() { return std::make_unique<UniqueVariableNames>(); }

}  // namespace platform::graphql::validation
