// Every required argument (non-null, without default) is given.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Reports required arguments that a field or directive leaves out. The rule loops over the
// definition's arguments, not the written ones, because a missing argument has no node of its own;
// that is also why errors point at the owner. Required picks the definitions that matter and Given
// searches the written list by name.
bool Given(const std::vector<language::Argument>& args, const std::string& name) {
  for (const auto& a : args) {
    if (a.name.value == name) return true;
  }
  return false;
}

// Only the outermost kind counts: Int! is required, [Int!] is not, and Int! = 5 is optional
// because of its default.
bool Required(const type::InputValue& v) {
  return v.type->kind == language::TypeRef::Kind::kNonNull && !v.default_value;
}

class ProvidedRequiredArguments : public Rule {
 public:
  void EnterArguments(Ctx& ctx, const std::vector<language::Argument>& args,
                      const type::Field* field, const type::NamedType*,
                      const type::DirectiveDef* directive, Location owner) override {
    if (field) {
      for (const auto& def : field->arguments) {
        // Given compares names only, so an argument written as null still counts as provided here.
        if (Required(def) && !Given(args, def.name)) {
          ctx.Report(fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is required, but it "
                                 "was not provided.",
                                 field->name, def.name, language::TypeString(*def.type)),
                     {owner});
        }
      }
    } else if (directive) {
      for (const auto& def : directive->arguments) {
        if (Required(def) && !Given(args, def.name)) {
          ctx.Report(fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, "
                                 "but it was not provided.",
                                 directive->name, def.name, language::TypeString(*def.type)),
                     {owner});
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewProvidedRequiredArguments() {
  return std::make_unique<ProvidedRequiredArguments>();
}

}  // namespace platform::graphql::validation
