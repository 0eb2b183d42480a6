// Every fragment is used by some operation.
#include <fmt/format.h>

#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Waits for the end of the document, gathers the fragments reachable from its operations, and
// reports the definitions whose names are not among them. A fragment spread only by an unused
// fragment is therefore reported too, as is every fragment when there is no operation.
class NoUnusedFragments : public Rule {
 public:
  void LeaveDocument(Ctx& ctx) override {
    std::set<const language::FragmentDefinition*> used;
    for (const auto& def : ctx.document().definitions) {
      if (const auto* op = std::get_if<language::OperationDefinition>(&def)) {
        for (const auto* f : ctx.RecursivelyReferencedFragments(*op)) used.insert(f);
      }
    }
    // Matching is by name, so definitions that share a name count as used together.
    std::set<std::string> used_names;
    for (const auto* f : used) used_names.insert(f->name.value);
    for (const auto& def : ctx.document().definitions) {
      if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
        if (!used_names.count(f->name.value)) {
          ctx.Report(fmt::format("Fragment \"{}\" is never used.", f->name.value), {f->loc});
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewNoUnusedFragments() { return std::make_unique<NoUnusedFragments>(); }

}  // namespace platform::graphql::validation
