// Every argument is defined by its field or directive.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

class KnownArgumentNames : public Rule {
 public:
  void EnterArguments(Ctx& ctx, const std::vector<language::Argument>& args,
                      const type::Field* field, const type::NamedType* parent,
                      const type::DirectiveDef* directive, Location) override {
    for (const auto& arg : args) {
      if (field && parent && !field->FindArgument(arg.name.value)) {
        ctx.Report(fmt::format("Unknown argument \"{}\" on field \"{}.{}\".", arg.name.value,
                               parent->name, field->name),
                   {arg.loc});
      } else if (directive && !directive->FindArgument(arg.name.value)) {
        ctx.Report(fmt::format("Unknown argument \"{}\" on directive \"@{}\".", arg.name.value,
                               directive->name),
                   {arg.loc});
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewKnownArgumentNames() { return std::make_unique<KnownArgumentNames>(); }

}  // namespace platform::graphql::validation
