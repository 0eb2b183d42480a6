// A non-repeatable directive appears at most once per location.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Reports a directive repeated on one node. The map is local to the call, so the same directive on
// another node is no conflict.
class UniqueDirectivesPerLocation : public Rule {
 public:
  void EnterDirectives(Ctx& ctx, const std::vector<language::Directive>& dirs,
                       DirectiveSite) override {
    std::map<std::string, Location> seen;
    for (const auto& d : dirs) {
      const type::DirectiveDef* def = ctx.schema().FindDirective(d.name.value);
      // Unknown directives are skipped along with repeatable ones.
      if (!def || def->repeatable) continue;
      // The stored location stays the first one, so three uses give two errors: first with second,
      // then first with third.
      auto [it, inserted] = seen.emplace(d.name.value, d.loc);
      if (!inserted) {
        ctx.Report(fmt::format("The directive \"@{}\" can only be used once at this location.",
                               d.name.value),
                   {it->second, d.loc});
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewUniqueDirectivesPerLocation() {
  return std::make_unique<UniqueDirectivesPerLocation>();
}

}  // namespace platform::graphql::validation
