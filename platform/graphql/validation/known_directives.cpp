// Every directive is defined and used at a location it allows.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Tests a directive in two steps: it must have a definition, and that definition must list the
// site where it is used. An unknown directive gets only the first error, since without a
// definition there are no locations to check.
class KnownDirectives : public Rule {
 public:
  void EnterDirective(Ctx& ctx, const language::Directive& d, DirectiveSite site,
                      const type::DirectiveDef* def) override {
    if (!def) {
      ctx.Report(fmt::format("Unknown directive \"@{}\".", d.name.value), {d.loc});
    } else if (!def->HasLocation(SiteName(site))) {
      ctx.Report(
          fmt::format("Directive \"@{}\" may not be used on {}.", d.name.value, SiteName(site)),
          {d.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewKnownDirectives() { return std::make_unique<KnownDirectives>(); }

}  // namespace platform::graphql::validation
