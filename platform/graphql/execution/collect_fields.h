// Field collection: the fields a selection set selects on an object type, with fragments
// expanded, @skip and @include applied, and equal response keys merged.
//
// Contract: the result keeps the order of first appearance of each response key; every merged
// node is kept (in document order) so arguments and sub-selections of all of them are seen.
// A field reached only through fragments carrying an active @defer (no `if: false`) is marked
// deferred, with the label of the first such fragment ("" when it has no label); a field that
// is also selected outside any deferred fragment is not deferred. Fragments whose type condition
// does not apply to `object_type` are skipped, unless `ignore_type_conditions` is set (then
// `object_type` may be null). Recursion follows fragment spreads once per spread per collection
// and is bounded by the document depth that validation checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphql/execution/operation.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::execution {

struct CollectedField {
  std::string response_key;
  std::string name;  // the field's schema name
  std::vector<const language::Selection*> nodes;
  bool deferred = false;
  std::string defer_label;

  const language::Selection& Node() const { return *nodes.front(); }
};

using FieldList = std::vector<CollectedField>;

struct CollectOptions {
  bool ignore_type_conditions = false;
};

FieldList CollectFields(const OperationContext& op, const type::NamedType* object_type,
                        const language::SelectionSet& selection_set,
                        const CollectOptions& options = {});

// The fields selected below a collected field: the selection sets of all its nodes, merged.
FieldList CollectSubfields(const OperationContext& op, const type::NamedType* object_type,
                           const CollectedField& field, const CollectOptions& options = {});

// Whether @skip/@include let a selection through with the operation's variables.
bool ShouldInclude(const OperationContext& op, const std::vector<language::Directive>& directives);

}  // namespace platform::graphql::execution
