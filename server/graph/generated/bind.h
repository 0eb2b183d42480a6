// The binding tables: for every object type of the schema, which fields are read from the bound
// value (plain fields, resolved in place) and which call a resolver operation (resolver fields,
// run concurrently with the object's other resolver fields and deferrable).
#pragma once

#include <memory>
#include <utility>

#include "platform/graphql/execution/execute.h"
#include "server/graph/generated/decode.h"
#include "server/graph/generated/output.h"
#include "server/graph/generated/resolvers.h"

namespace server::graph::generated {

using execution::Bindings;

struct BindContext {
  Bindings& bindings;
  std::shared_ptr<ResolverRoot> root;
  DirectiveRoot directives;
};

// A plain field of type T: fn(const T&) -> FieldValue.
template <typename T, typename F>
void Plain(Bindings& b, const char* type, const char* field, F fn) {
  b.Bind(
      type, field, [fn](const FieldCall& c) { return fn(Parent<T>(c)); }, false);
}

// A plain field whose converter needs the call (the JSON scalars): fn(const FieldCall&, const T&).
template <typename T, typename F>
void PlainCall(Bindings& b, const char* type, const char* field, F fn) {
  b.Bind(
      type, field, [fn](const FieldCall& c) { return fn(c, Parent<T>(c)); }, false);
}

// A resolver field of type T: fn(const FieldCall&, Decoder&, const T&) -> FieldValue. The decoder
// is positioned at the field's response path for its arguments.
template <typename T, typename F>
void Resolved(BindContext& bc, const char* type, const char* field, F fn) {
  std::shared_ptr<ResolverRoot> root = bc.root;
  bc.bindings.Bind(
      type, field,
      [fn, root](const FieldCall& c) {
        Decoder d(c.ctx, *root, c.path);
        return fn(c, d, Parent<T>(c));
      },
      true);
}

void BindRoots(BindContext& bc);
void BindEntityTypes(BindContext& bc);
void BindRecordInsights(BindContext& bc);
void BindEdgeInsights(BindContext& bc);
void BindEventAndOutputTypes(BindContext& bc);

}  // namespace server::graph::generated
