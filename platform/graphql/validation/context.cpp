/*
 * Gives validation its shared lookups: fragments by name, field definitions including the
 * introspection ones, and the variables an operation uses together with the type each position
 * expects. The constructor indexes the fragments, and later queries start from that index.
 * Variable uses are collected per selection set and cached, then combined per operation by
 * following its fragment spreads. Results point into the document's syntax tree, so the document
 * has to outlive them.
 */
#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {

using language::Selection;
using language::TypeRef;
using language::TypeRefPtr;
using language::Value;
using language::ValueKind;

// The names are spelled as in DirectiveDef::locations, so a result can be passed to HasLocation.
const char* SiteName(DirectiveSite site) {
  switch (site) {
    case DirectiveSite::kQuery:
      return "QUERY";
    case DirectiveSite::kMutation:
      return "MUTATION";
    case DirectiveSite::kSubscription:
      return "SUBSCRIPTION";
    case DirectiveSite::kField:
      return "FIELD";
    case DirectiveSite::kFragmentDefinition:
      return "FRAGMENT_DEFINITION";
    case DirectiveSite::kFragmentSpread:
      return "FRAGMENT_SPREAD";
    case DirectiveSite::kInlineFragment:
      return "INLINE_FRAGMENT";
    case DirectiveSite::kVariableDefinition:
      return "VARIABLE_DEFINITION";
  }
  return "FIELD";
}

ValidationContext::ValidationContext(const type::Schema& schema, const language::Document& document,
                                     std::size_t max_errors)
    : schema_(schema), document_(document), max_errors_(max_errors) {
  for (const auto& def : document.definitions) {
    if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
      fragments_.emplace(f->name.value, f);  // the first of a name wins, as spreads resolve
    }
  }
}

// Up to max_errors_ errors are stored. The next one is dropped, a closing notice takes its place,
// and the exception ends the run: with a limit of 100 the list ends up with 101 entries. The
// notice is stored before the throw, so the list is complete for whoever catches it.
void ValidationContext::Report(std::string message, std::vector<Location> locations) {
  if (errors_.size() >= max_errors_) {
    errors_.push_back(language::GraphQLError{
        "Too many validation errors, error limit reached. Validation aborted.", {}, {}, {}});
    throw ValidationAborted{};
  }
  errors_.push_back(language::GraphQLError{std::move(message), std::move(locations), {}, {}});
}

const language::FragmentDefinition* ValidationContext::Fragment(std::string_view name) const {
  auto it = fragments_.find(name);
  return it == fragments_.end() ? nullptr : it->second;
}

// Gives null both for an unknown name and for a type without selections, such as a scalar, so
// callers need only one check.
const type::NamedType* ValidationContext::CompositeType(std::string_view name) const {
  const type::NamedType* t = schema_.FindType(name);
  return t && t->IsComposite() ? t : nullptr;
}

// A null parent means the enclosing type is unknown; the null result passes that on. The
// introspection fields belong to no type in the schema, so they are built here once and shared by
// all contexts, which keeps the returned pointers valid.
const type::Field* ValidationContext::FieldDef(const type::NamedType* parent,
                                               std::string_view name) const {
  static const type::Field kTypename = [] {
    type::Field f;
    f.name = "__typename";
    f.type = language::NonNull(language::NamedType("String"));
    return f;
  }();
  static const type::Field kSchema = [] {
    type::Field f;
    f.name = "__schema";
    f.type = language::NonNull(language::NamedType("__Schema"));
    return f;
  }();
  static const type::Field kType = [] {
    type::Field f;
    f.name = "__type";
    f.type = language::NamedType("__Type");
    type::InputValue arg;
    arg.name = "name";
    arg.type = language::NonNull(language::NamedType("String"));
    f.arguments.push_back(std::move(arg));
    return f;
  }();
  if (!parent) return nullptr;
  // Comes before the kind check below because a union has no fields of its own but still allows
  // __typename.
  if (name == "__typename" && parent->IsComposite()) return &kTypename;
  // Compares addresses, so `parent` must come from this same schema; a copy of the query type
  // would not match. If there is no query type, the non-null parent can't match either.
  if (parent == schema_.QueryType()) {
    if (name == "__schema") return &kSchema;
    if (name == "__type") return &kType;
  }
  if (parent->kind != type::TypeKind::kObject && parent->kind != type::TypeKind::kInterface) {
    return nullptr;
  }
  return parent->FindField(name);
}

// Follows spreads through nested fields, inline fragments and the bodies of other fragments.
// Explicit stacks replace recursion, so deeply nested documents don't use up the call stack here.
std::vector<const language::FragmentDefinition*> ValidationContext::RecursivelyReferencedFragments(
    const language::OperationDefinition& op) const {
  std::vector<const language::FragmentDefinition*> out;
  std::set<std::string> seen;
  std::vector<const language::SelectionSet*> stack{&op.selection_set};
  while (!stack.empty()) {
    const language::SelectionSet* set = stack.back();
    stack.pop_back();
    // Spreads in document order: walk selections with an explicit stack of nested sets.
    std::vector<const language::SelectionSet*> nested{set};
    while (!nested.empty()) {
      const language::SelectionSet* s = nested.back();
      nested.pop_back();
      for (auto it = s->selections.rbegin(); it != s->selections.rend(); ++it) {
        const Selection& sel = *it;
        if (sel.kind == Selection::Kind::kFragmentSpread) {
          // Marked before the lookup, so fragments that spread each other end the walk, and one
          // that is spread several times is returned once. A name without a definition is passed
          // over.
          if (!seen.insert(sel.name.value).second) continue;
          if (const auto* frag = Fragment(sel.name.value)) {
            out.push_back(frag);
            stack.push_back(&frag->selection_set);
          }
        } else if (!sel.selection_set.empty()) {
          nested.push_back(&sel.selection_set);
        }
      }
    }
  }
  return out;
}

namespace {

// Collects variable uses with the input type each position expects.
class UsageCollector {
 public:
  UsageCollector(const ValidationContext& ctx, std::vector<VariableUsage>& out)
      : ctx_(ctx), out_(out) {}

  // An unknown field or type doesn't stop the walk: the type becomes null and variables below it
  // are still recorded, just without an expected type. That way a rule that only asks whether a
  // variable is used still sees them.
  void Set(const language::SelectionSet& set, const type::NamedType* parent) {
    for (const Selection& sel : set.selections) {
      Directives(sel.directives);
      switch (sel.kind) {
        case Selection::Kind::kField: {
          const type::Field* def = ctx_.FieldDef(parent, sel.name.value);
          for (const auto& arg : sel.arguments) {
            const type::InputValue* a = def ? def->FindArgument(arg.name.value) : nullptr;
            Val(arg.value, a ? a->type : nullptr, a && a->default_value);
          }
          if (!sel.selection_set.empty()) {
            const type::NamedType* sub =
                def ? ctx_.CompositeType(language::InnermostName(*def->type)) : nullptr;
            Set(sel.selection_set, sub);
          }
          break;
        }
        case Selection::Kind::kInlineFragment:
          // Without a type condition the fragment keeps the enclosing type. A condition that names
          // no composite type makes the parent null for everything inside.
          Set(sel.selection_set,
              sel.type_condition ? ctx_.CompositeType(sel.type_condition->value) : parent);
          break;
        // Only the spread's directives count here. RecursiveVariableUsages adds the fragment's
        // body, so it isn't counted once per spread, and cycles can't cause endless recursion.
        case Selection::Kind::kFragmentSpread:
          break;
      }
    }
  }

  void Directives(const std::vector<language::Directive>& dirs) {
    for (const auto& d : dirs) {
      const type::DirectiveDef* def = ctx_.schema().FindDirective(d.name.value);
      for (const auto& arg : d.arguments) {
        const type::InputValue* a = def ? def->FindArgument(arg.name.value) : nullptr;
        Val(arg.value, a ? a->type : nullptr, a && a->default_value);
      }
    }
  }

  // Descends through the literal and the expected type together; has_default tells whether the
  // argument or input field at this position declares a default value.
  void Val(const Value& v, const TypeRefPtr& type, bool has_default) {
    switch (v.kind) {
      case ValueKind::kVariable:
        out_.push_back(VariableUsage{&v, type, has_default});
        return;
      case ValueKind::kList: {
        TypeRefPtr item = type;
        // For [Int!]! the outer non-null and then the list are removed, so $a in [$a] is expected
        // to be Int!. If the type is no list, the items keep the type without its outer non-null.
        // Items have no default of their own, hence the false below.
        if (item && item->kind == TypeRef::Kind::kNonNull) item = item->of;
        if (item && item->kind == TypeRef::Kind::kList) item = item->of;
        for (const Value& x : v.list) Val(x, item, false);
        return;
      }
      case ValueKind::kObject: {
        const type::NamedType* t =
            type ? ctx_.schema().FindType(language::InnermostName(*type)) : nullptr;
        // An object where a list is expected is a one-element list: its fields are typed.
        bool is_input = t && t->kind == type::TypeKind::kInputObject;
        for (const auto& f : v.fields) {
          const type::InputValue* fd = is_input ? t->FindInputField(f.name.value) : nullptr;
          Val(f.value, fd ? fd->type : nullptr, fd && fd->default_value);
        }
        return;
      }
      // The other kinds of literal contain no variables.
      default:
        return;
    }
  }

 private:
  const ValidationContext& ctx_;
  std::vector<VariableUsage>& out_;
};

}  // namespace

// Covers one selection set with its nested fields and inline fragments, but not the fragments it
// spreads. The cache key is the address of the set alone, without the parent, so a given set must
// be passed with the same parent each time; otherwise the types of the first call come back.
std::vector<VariableUsage> ValidationContext::Usages(const language::SelectionSet& set,
                                                     const type::NamedType* parent) {
  auto it = usage_cache_.find(&set);
  if (it != usage_cache_.end()) return it->second;
  std::vector<VariableUsage> out;
  UsageCollector(*this, out).Set(set, parent);
  usage_cache_[&set] = out;
  return out;
}

// Starts with the operation's own directives, which lie outside its selection set and so outside
// the cache. Each fragment is then collected against its own type condition, so its uses are typed
// the same from whichever operation it is reached, and the cached result can be shared between
// operations.
std::vector<VariableUsage> ValidationContext::RecursiveVariableUsages(
    const language::OperationDefinition& op) {
  std::vector<VariableUsage> out;
  UsageCollector(*this, out).Directives(op.directives);
  auto own = Usages(op.selection_set, schema_.RootType(op.operation));
  out.insert(out.end(), own.begin(), own.end());
  for (const auto* frag : RecursivelyReferencedFragments(op)) {
    auto u = Usages(frag->selection_set, CompositeType(frag->type_condition.value));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace platform::graphql::validation
