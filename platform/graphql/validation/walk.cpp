#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

using language::Selection;

class Walker {
 public:
  Walker(ValidationContext& ctx, const std::vector<Rule*>& rules) : ctx_(ctx), rules_(rules) {}

  void Document() {
    for (Rule* r : rules_) r->EnterDocument(ctx_);
    for (const auto& def : ctx_.document().definitions) {
      for (Rule* r : rules_) r->EnterDefinition(ctx_, def);
      if (const auto* op = std::get_if<language::OperationDefinition>(&def)) {
        Operation(*op);
      } else if (const auto* frag = std::get_if<language::FragmentDefinition>(&def)) {
        Fragment(*frag);
      }
    }
    for (Rule* r : rules_) r->LeaveDocument(ctx_);
  }

 private:
  void Operation(const language::OperationDefinition& op) {
    for (Rule* r : rules_) r->EnterOperation(ctx_, op);
    for (const auto& v : op.variables) {
      for (Rule* r : rules_) r->EnterVariableDefinition(ctx_, v);
      Directives(v.directives, DirectiveSite::kVariableDefinition);
      if (v.default_value) {
        const type::NamedType* t = ctx_.schema().FindType(language::InnermostName(*v.type));
        const language::TypeRef* expected = t && t->IsInput() ? v.type.get() : nullptr;
        for (Rule* r : rules_) r->EnterValue(ctx_, *v.default_value, expected);
      }
    }
    static const DirectiveSite kSites[] = {DirectiveSite::kQuery, DirectiveSite::kMutation,
                                           DirectiveSite::kSubscription};
    Directives(op.directives, kSites[static_cast<int>(op.operation)]);
    Set(op.selection_set, ctx_.schema().RootType(op.operation), false);
    for (Rule* r : rules_) r->LeaveOperation(ctx_, op);
  }

  void Fragment(const language::FragmentDefinition& frag) {
    for (Rule* r : rules_) r->EnterFragment(ctx_, frag);
    Directives(frag.directives, DirectiveSite::kFragmentDefinition);
    Set(frag.selection_set, ctx_.CompositeType(frag.type_condition.value), false);
  }

  void Set(const language::SelectionSet& set, const type::NamedType* parent, bool inline_frag) {
    for (Rule* r : rules_) r->EnterSelectionSet(ctx_, set, parent, inline_frag);
    for (const Selection& sel : set.selections) {
      switch (sel.kind) {
        case Selection::Kind::kField: {
          const type::Field* def = ctx_.FieldDef(parent, sel.name.value);
          for (Rule* r : rules_) r->EnterField(ctx_, sel, parent, def);
          // Arguments before directives, in the order they are written (and reported).
          for (Rule* r : rules_) {
            r->EnterArguments(ctx_, sel.arguments, def, parent, nullptr, sel.loc);
          }
          for (const auto& arg : sel.arguments) {
            const type::InputValue* a = def ? def->FindArgument(arg.name.value) : nullptr;
            for (Rule* r : rules_) r->EnterValue(ctx_, arg.value, a ? a->type.get() : nullptr);
          }
          Directives(sel.directives, DirectiveSite::kField);
          if (!sel.selection_set.empty()) {
            const type::NamedType* sub =
                def ? ctx_.CompositeType(language::InnermostName(*def->type)) : nullptr;
            Set(sel.selection_set, sub, false);
          }
          break;
        }
        case Selection::Kind::kInlineFragment: {
          for (Rule* r : rules_) r->EnterInlineFragment(ctx_, sel, parent);
          Directives(sel.directives, DirectiveSite::kInlineFragment);
          const type::NamedType* t =
              sel.type_condition ? ctx_.CompositeType(sel.type_condition->value) : parent;
          Set(sel.selection_set, t, true);
          break;
        }
        case Selection::Kind::kFragmentSpread:
          for (Rule* r : rules_) r->EnterFragmentSpread(ctx_, sel, parent);
          Directives(sel.directives, DirectiveSite::kFragmentSpread);
          break;
      }
    }
  }

  void Directives(const std::vector<language::Directive>& dirs, DirectiveSite site) {
    if (dirs.empty()) return;
    for (Rule* r : rules_) r->EnterDirectives(ctx_, dirs, site);
    for (const auto& d : dirs) {
      const type::DirectiveDef* def = ctx_.schema().FindDirective(d.name.value);
      for (Rule* r : rules_) r->EnterDirective(ctx_, d, site, def);
      for (Rule* r : rules_) r->EnterArguments(ctx_, d.arguments, nullptr, nullptr, def, d.loc);
      for (const auto& arg : d.arguments) {
        const type::InputValue* a = def ? def->FindArgument(arg.name.value) : nullptr;
        for (Rule* r : rules_) r->EnterValue(ctx_, arg.value, a ? a->type.get() : nullptr);
      }
    }
  }

  ValidationContext& ctx_;
  const std::vector<Rule*>& rules_;
};

}  // namespace

void Walk(ValidationContext& ctx, const std::vector<Rule*>& rules) {
  Walker(ctx, rules).Document();
}

}  // namespace platform::graphql::validation
