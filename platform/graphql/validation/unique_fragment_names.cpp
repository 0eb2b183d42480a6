// Fragment names are unique within a document.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Remembers where each fragment name was first defined and reports every later definition together
// with that place.
class UniqueFragmentNames : public Rule {
 public:
  void EnterFragment(Ctx& ctx, const language::FragmentDefinition& f) override {
    auto [it, inserted] = seen_.emplace(f.name.value, f.name.loc);
    if (!inserted) {
      ctx.Report(fmt::format("There can be only one fragment named \"{}\".", f.name.value),
                 {it->second, f.name.loc});
    }
  }

 private:
  // Kept across hooks for the life of the rule, so one instance must serve one document only.
  std::map<std::string, Location> seen_;
};

}  // namespace

std::unique_ptr<Rule> NewUniqueFragmentNames() { return std::make_unique<UniqueFragmentNames>(); }

}  // namespace platform::graphql::validation
