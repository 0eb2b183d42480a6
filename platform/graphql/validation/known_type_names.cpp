// Every type named in a request exists in the schema.
#include <fmt/format.h>

#include "platform/graphql/language/suggestions.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Checks the types named by variable definitions, fragment definitions and inline fragments, all
// through one shared lookup that reports a missing name with similar schema types as a hint.
class KnownTypeNames : public Rule {
 public:
  void EnterVariableDefinition(Ctx& ctx, const language::VariableDefinition& v) override {
    // List and non-null wrappers carry no name of their own, so they are peeled off first: [Int!]!
    // goes through three wrappers before Int is checked.
    const language::TypeRef* t = v.type.get();
    while (t->kind != language::TypeRef::Kind::kNamed) t = t->of.get();
    Check(ctx, t->name);
  }
  void EnterFragment(Ctx& ctx, const language::FragmentDefinition& f) override {
    Check(ctx, f.type_condition);
  }
  void EnterInlineFragment(Ctx& ctx, const language::Selection& sel,
                           const type::NamedType*) override {
    if (sel.type_condition) Check(ctx, *sel.type_condition);
  }

 private:
  void Check(Ctx& ctx, const language::Name& name) {
    if (!ctx.schema().FindType(name.value)) {
      // Collecting every schema type name is costly, so it is done only after the lookup has
      // failed.
      std::vector<std::string> names;
      for (const auto& t : ctx.schema().Types()) names.push_back(t.name);
      ctx.Report(fmt::format("Unknown type \"{}\".{}", name.value,
                             language::DidYouMean(language::SuggestionList(name.value, names))),
                 {name.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewKnownTypeNames() { return std::make_unique<KnownTypeNames>(); }

}  // namespace platform::graphql::validation
