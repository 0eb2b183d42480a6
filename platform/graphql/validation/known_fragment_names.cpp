// Every spread fragment is defined in the document.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Looks up each fragment spread by name in the document and reports a name without a definition.
// The error points at the name inside the spread, not at the whole spread.
class KnownFragmentNames : public Rule {
 public:
  void EnterFragmentSpread(Ctx& ctx, const language::Selection& sel,
                           const type::NamedType*) override {
    if (!ctx.Fragment(sel.name.value)) {
      ctx.Report(fmt::format("Unknown fragment \"{}\".", sel.name.value), {sel.name.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewKnownFragmentNames() { return std::make_unique<KnownFragmentNames>(); }

}  // namespace platform::graphql::validation
