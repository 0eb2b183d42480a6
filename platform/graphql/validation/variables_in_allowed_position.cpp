// A variable is used only where its type fits the expected type.
#include <fmt/format.h>

#include <unordered_map>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

using language::TypeRef;

class VariablesInAllowedPosition : public Rule {
 public:
  void LeaveOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    std::unordered_map<std::string, const language::VariableDefinition*> defs;
    for (const auto& v : op.variables) defs.insert_or_assign(v.variable.value, &v);
    for (const VariableUsage& u : ctx.RecursiveVariableUsages(op)) {
      if (!u.type) continue;
      auto found = defs.find(u.node->text);
      const language::VariableDefinition* def = found == defs.end() ? nullptr : found->second;
      if (!def || !ctx.schema().FindType(language::InnermostName(*def->type))) continue;
      if (!Allowed(ctx, *def, *u.type, u.has_location_default)) {
        ctx.Report(fmt::format("Variable \"${}\" of type \"{}\" used in position expecting type "
                               "\"{}\".",
                               u.node->text, language::TypeString(*def->type),
                               language::TypeString(*u.type)),
                   {def->loc, u.node->loc});
      }
    }
  }

 private:
  static bool Allowed(Ctx& ctx, const language::VariableDefinition& def,
                      const TypeRef& location_type, bool has_location_default) {
    const TypeRef& var_type = *def.type;
    if (location_type.kind == TypeRef::Kind::kNonNull && var_type.kind != TypeRef::Kind::kNonNull) {
      bool var_default = def.default_value && def.default_value->kind != language::ValueKind::kNull;
      if (!var_default && !has_location_default) return false;
      return ctx.schema().IsTypeSubTypeOf(var_type, *location_type.of);
    }
    return ctx.schema().IsTypeSubTypeOf(var_type, location_type);
  }
};

}  // namespace

std::unique_ptr<Rule> NewVariablesInAllowedPosition() {
  return std::make_unique<VariablesInAllowedPosition>();
}

}  // namespace platform::graphql::validation
