// Every argument is defined by its field or directive.
#include <fmt/format.h>

#include "platform/graphql/language/suggestions.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Checks each argument of a field or directive against the arguments its definition declares, and
// reports unknown ones with a hint built from similar declared names. The caller passes the
// definition that applies; when neither a field nor a directive definition is given, nothing is
// reported.
class KnownArgumentNames : public Rule {
 public:
  void EnterArguments(Ctx& ctx, const std::vector<language::Argument>& args,
                      const type::Field* field, const type::NamedType* parent,
                      const type::DirectiveDef* directive, Location) override {
    for (const auto& arg : args) {
      // The parent is required as well as the field because the message names both, as in
      // "User.posts".
      if (field && parent && !field->FindArgument(arg.name.value)) {
        ctx.Report(fmt::format("Unknown argument \"{}\" on field \"{}.{}\".{}", arg.name.value,
                               parent->name, field->name, Hint(arg, field->arguments)),
                   {arg.loc});
      } else if (directive && !directive->FindArgument(arg.name.value)) {
        ctx.Report(fmt::format("Unknown argument \"{}\" on directive \"@{}\".{}", arg.name.value,
                               directive->name, Hint(arg, directive->arguments)),
                   {arg.loc});
      }
    }
  }

 private:
  static std::string Hint(const language::Argument& arg,
                          const std::vector<type::InputValue>& defined) {
    // The names are gathered only once an argument has failed, so valid requests do not pay for
    // the suggestion search.
    std::vector<std::string> names;
    for (const auto& d : defined) names.push_back(d.name);
    return language::DidYouMean(language::SuggestionList(arg.name.value, names));
  }
};

}  // namespace

std::unique_ptr<Rule> NewKnownArgumentNames() { return std::make_unique<KnownArgumentNames>(); }

}  // namespace platform::graphql::validation
