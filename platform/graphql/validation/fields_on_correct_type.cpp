// Every selected field is defined on the type it is selected on. An unknown field gets a hint:
// the object types and interfaces below an abstract type that define the field, else the
// type's fields with similar names.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "platform/graphql/language/suggestions.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

class FieldsOnCorrectType : public Rule {
 public:
  void EnterField(Ctx& ctx, const language::Selection& sel, const type::NamedType* parent,
                  const type::Field* def) override {
    if (!parent || def) return;
    const std::string& name = sel.name.value;
    std::string hint = language::DidYouMean(SuggestedTypes(ctx.schema(), *parent, name),
                                            "to use an inline fragment on");
    if (hint.empty()) hint = language::DidYouMean(SuggestedFields(*parent, name));
    ctx.Report(fmt::format("Cannot query field \"{}\" on type \"{}\".{}", name, parent->name, hint),
               {sel.loc});
  }

 private:
  // Types that define the field, those that more possible types share first, an interface
  // before the types that implement it.
  static std::vector<std::string> SuggestedTypes(const type::Schema& schema,
                                                 const type::NamedType& parent,
                                                 const std::string& field) {
    if (!parent.IsAbstract()) return {};
    std::vector<const type::NamedType*> types;
    std::map<std::string, int> usage;
    for (const type::NamedType* possible : schema.PossibleTypes(parent)) {
      if (!possible->FindField(field)) continue;
      if (usage.emplace(possible->name, 1).second) types.push_back(possible);
      for (const std::string& iface_name : possible->interfaces) {
        const type::NamedType* iface = schema.FindType(iface_name);
        if (!iface || !iface->FindField(field)) continue;
        if (usage.emplace(iface->name, 0).second) types.push_back(iface);
        ++usage[iface->name];
      }
    }
    std::stable_sort(types.begin(), types.end(),
                     [&](const type::NamedType* a, const type::NamedType* b) {
                       int diff = usage[b->name] - usage[a->name];
                       if (diff != 0) return diff < 0;
                       if (a->kind == type::TypeKind::kInterface && schema.IsSubType(*a, *b))
                         return true;
                       if (b->kind == type::TypeKind::kInterface && schema.IsSubType(*b, *a))
                         return false;
                       return language::NaturalCompare(a->name, b->name) < 0;
                     });
    std::vector<std::string> names;
    for (const type::NamedType* t : types) names.push_back(t->name);
    return names;
  }

  static std::vector<std::string> SuggestedFields(const type::NamedType& parent,
                                                  const std::string& field) {
    if (parent.kind != type::TypeKind::kObject && parent.kind != type::TypeKind::kInterface) {
      return {};
    }
    std::vector<std::string> names;
    for (const type::Field& f : parent.fields) names.push_back(f.name);
    return language::SuggestionList(field, names);
  }
};

}  // namespace

std::unique_ptr<Rule> NewFieldsOnCorrectType() { return std::make_unique<FieldsOnCorrectType>(); }

}  // namespace platform::graphql::validation
