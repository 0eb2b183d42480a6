/*
 * Flattens a selection set into an ordered list of fields by walking it recursively, descending
 * into the fragments that apply and merging selections that share a response key. The walk carries
 * the label of the enclosing deferred fragment down to the fields it reaches. Both entry points
 * run one collector over their input and take its list at the end.
 */
#include "platform/graphql/execution/collect_fields.h"

#include <set>
#include <unordered_map>

#include "platform/graphql/type/literal.h"

namespace platform::graphql::execution {
namespace {

// The value of a Boolean argument of a directive, with variables; `fallback` when absent.
bool BoolArgument(const OperationContext& op, const language::Directive& d, std::string_view name,
                  bool fallback) {
  for (const auto& a : d.arguments) {
    if (a.name.value != name) continue;
    nlohmann::json v = type::LiteralToJson(a.value, &op.variables);
    if (v.is_boolean()) return v.get<bool>();
    // A value that is not a Boolean, null for instance, counts like a missing argument.
    return fallback;
  }
  return fallback;
}

// Holds the state of one collection. The operation and the options are kept by reference and must
// outlive it.
class Collector {
 public:
  Collector(const OperationContext& op, const type::NamedType* object_type,
            const CollectOptions& options)
      : op_(op), object_type_(object_type), options_(options) {}

  void Collect(const language::SelectionSet& set, const std::optional<std::string>& defer_label) {
    for (const language::Selection& sel : set.selections) {
      if (!ShouldInclude(op_, sel.directives)) continue;
      switch (sel.kind) {
        case language::Selection::Kind::kField:
          AddField(sel, defer_label);
          break;
        case language::Selection::Kind::kInlineFragment:
          if (sel.type_condition && !Applies(sel.type_condition->value)) continue;
          Collect(sel.selection_set, DeferLabel(sel.directives, defer_label));
          break;
        case language::Selection::Kind::kFragmentSpread: {
          // The name is marked on entry, so a fragment is expanded at most once per collector,
          // which also ends a spread that leads back to itself.
          if (!visited_.insert(sel.name.value).second) continue;
          const language::FragmentDefinition* frag = op_.FindFragment(sel.name.value);
          if (!frag || !Applies(frag->type_condition.value)) continue;
          Collect(frag->selection_set, DeferLabel(sel.directives, defer_label));
          break;
        }
      }
    }
  }

  FieldList Take() { return std::move(fields_); }

 private:
  std::optional<std::string> DeferLabel(const std::vector<language::Directive>& directives,
                                        const std::optional<std::string>& outer) {
    // The outermost active @defer decides: one nested inside it neither changes the label nor
    // starts a part of its own.
    if (outer) return outer;
    for (const auto& d : directives) {
      if (d.name.value != "defer" || !BoolArgument(op_, d, "if", true)) continue;
      for (const auto& a : d.arguments) {
        if (a.name.value == "label") {
          nlohmann::json v = type::LiteralToJson(a.value, &op_.variables);
          if (v.is_string()) return v.get<std::string>();
        }
      }
      // An empty string means deferred without a label, whereas nullopt means not deferred.
      return std::string();
    }
    return std::nullopt;
  }

  bool Applies(const std::string& condition) {
    if (options_.ignore_type_conditions || !object_type_) return true;
    if (condition == object_type_->name) return true;
    const type::NamedType* cond = op_.schema->FindType(condition);
    // A condition naming another object type fails here, as does an unknown name; an interface or
    // union passes when the object type belongs to it.
    return cond && cond->IsAbstract() && op_.schema->IsSubType(*cond, *object_type_);
  }

  // A key seen before only gains a node, so "{ a b a }" gives a with two nodes, then b.
  void AddField(const language::Selection& sel, const std::optional<std::string>& defer_label) {
    const std::string& key = sel.ResponseKey();
    auto found = index_.find(key);
    if (found != index_.end()) {
      CollectedField& f = fields_[found->second];
      f.nodes.push_back(&sel);
      // One selection outside @defer settles it: a later deferred one does not set the flag again.
      if (!defer_label) f.deferred = false;
      return;
    }
    index_.emplace(key, fields_.size());
    CollectedField f;
    f.response_key = key;
    f.name = sel.name.value;
    f.nodes.push_back(&sel);
    if (defer_label) {
      f.deferred = true;
      f.defer_label = *defer_label;
    }
    fields_.push_back(std::move(f));
  }

  const OperationContext& op_;
  const type::NamedType* object_type_;
  const CollectOptions& options_;
  std::set<std::string> visited_;
  FieldList fields_;
  std::unordered_map<std::string, std::size_t> index_;  // response key -> position in fields_
};

}  // namespace

// Either directive alone can exclude the selection. A missing "if" lets it through, since the
// fallbacks are false for skip and true for include.
bool ShouldInclude(const OperationContext& op, const std::vector<language::Directive>& directives) {
  for (const auto& d : directives) {
    if (d.name.value == "skip" && BoolArgument(op, d, "if", false)) return false;
    if (d.name.value == "include" && !BoolArgument(op, d, "if", true)) return false;
  }
  return true;
}

FieldList CollectFields(const OperationContext& op, const type::NamedType* object_type,
                        const language::SelectionSet& selection_set,
                        const CollectOptions& options) {
  Collector c(op, object_type, options);
  c.Collect(selection_set, std::nullopt);
  return c.Take();
}

FieldList CollectSubfields(const OperationContext& op, const type::NamedType* object_type,
                           const CollectedField& field, const CollectOptions& options) {
  Collector c(op, object_type, options);
  // One collector serves all the nodes, so equal keys below different nodes merge. Deferral starts
  // afresh here and is not inherited from the field.
  for (const language::Selection* node : field.nodes) c.Collect(node->selection_set, std::nullopt);
  return c.Take();
}

}  // namespace platform::graphql::execution
