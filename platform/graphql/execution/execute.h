// Execution of one operation against a schema with resolvers bound per type and field.
//
// The executor walks the selection, calls the bound resolver of each field with its parent's
// bound value, its coerced arguments and its collected sub-selection, and completes the answer
// by the field's type: leaves are checked and written, objects recurse, lists complete element
// by element. Responses keep the selection order of fields.
//
// Contract:
// - Null rule: a field that fails records one error (message, locations of its nodes, response
//   path) and becomes null; a null in a non-null position makes its parent null, up to the
//   nearest nullable field or the data itself, and adds no further error. A resolver answering
//   null for a non-null field records "the requested element is null which the schema does not
//   allow" at the field's path.
// - Errors: a resolver throws platform::errors::Error to fail its field with the error's text;
//   language::RequestError records each of its GraphQLErrors (keeping their paths when set).
//   Any other exception, or an Error of type Fault(), is a fault: it goes to the recovery hook
//   (default: the fault, an empty line and the stack to standard error; error "internal system
//   error") and never
//   ends the process. Every error passes through the error presenter before it is recorded.
// - Concurrency: query root fields, `concurrent` resolver fields of one object, and the elements
//   of a list of objects are handed to `run_tasks` together (the first on the calling thread);
//   mutation root fields run one after another in selection order. The result is the same as a
//   sequential run: each task writes only its own slot and collects its own errors, which are
//   merged in task order.
// - Plain (non-concurrent) fields of an object are resolved before its concurrent fields start.
// - @defer: a concurrent field collected only inside active @defer fragments is left out of the
//   first response (its key is written with the value null) and resolved in a deferred group per
//   label and object; groups are run by Execution::NextDeferred. A group whose object became
//   invalid is dropped.
// - Size: with max_response_values or max_response_text_bytes set, every value is counted
//   before it is built (a list's elements and an object's members before they are resolved);
//   once a bound is passed no further resolver runs, and the response (the first or a deferred
//   one, each counted on its own) answers only the bound's error with null data.
// - Depth: completion stops with the error "Query exceeds maximum depth of <n>." beyond
//   `max_depth` nested objects (validation bounds it before; this guards hand-built documents).
// - Leaves: built-in scalars are checked by the output coercion of the GraphQL standard
//   (Int as 64-bit), enums by their value names, custom scalars pass unchanged. A non-finite Float
//   passes unchanged too: the response writer decides (Response::Write writes null).
// - Introspection (`__schema`, `__type`, `__typename`) is answered by the executor itself.
// - Fields with no binding: a parent bound as nlohmann::json (object) answers its member of the
//   field's name (absent -> null); any other parent is a fault ("no resolver for Type.field").
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/graphql/execution/collect_fields.h"
#include "platform/graphql/execution/field_value.h"
#include "platform/graphql/execution/operation.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::execution {

using language::GraphQLError;
using language::Path;

// The error type of programming faults raised by resolvers (they become "internal system error").
const platform::errors::ErrorType& Fault();

// Everything a resolver receives for one field.
struct FieldCall {
  platform::context::Context ctx;  // the request context; carries the OperationContext
  const OperationContext& operation;
  const type::NamedType& parent_type;
  const type::Field& definition;  // the field's schema definition (its directives included)
  const CollectedField& field;    // response key, nodes, defer marker
  // Coerced arguments: an object, this call's own; nothing reads it after the resolver, which
  // may move values out of it (a middleware that reads it after `next` sees what is left).
  nlohmann::json& arguments;
  const std::any& parent;  // the parent's bound value (the root value at the root)
  const Path& path;        // response path of this field

  // The fields selected below this field on `object_type` (null: take every fragment).
  FieldList CollectSubfields(const type::NamedType* object_type = nullptr,
                             const CollectOptions& options = {}) const;
};

using Resolver = std::function<FieldValue(const FieldCall&)>;
// Chooses the concrete object type of an abstract type's value that has no type name.
using TypeResolver = std::function<std::string(const std::any& bound)>;

// The binding table: per object type, a resolver per field. `concurrent` marks a resolver field
// (delayed and run in parallel with the object's other resolver fields; may be deferred); plain
// fields are resolved in place, in selection order.
class Bindings {
 public:
  struct FieldBinding {
    Resolver resolve;
    bool concurrent = false;
  };

  void Bind(const std::string& type_name, const std::string& field_name, Resolver resolver,
            bool concurrent = false);
  void BindTypeResolver(const std::string& abstract_type, TypeResolver resolver);
  const FieldBinding* Find(std::string_view type_name, std::string_view field_name) const;
  const TypeResolver* FindTypeResolver(std::string_view abstract_type) const;

 private:
  std::map<std::string, std::map<std::string, FieldBinding, std::less<>>, std::less<>> fields_;
  std::map<std::string, TypeResolver, std::less<>> type_resolvers_;
};

// Runs every task and returns when all have finished; may run them in parallel.
using TaskRunner = std::function<void(std::vector<std::function<void()>>& tasks)>;
// Runs the tasks one after another on the calling thread.
void RunSequentially(std::vector<std::function<void()>>& tasks);

// The hooks and resolvers may be called from several tasks at once when run_tasks runs tasks in
// parallel.
struct ExecuteOptions {
  TaskRunner run_tasks = RunSequentially;
  // Turns a fault into the field's error. Default: writes the fault to standard error and
  // answers "internal system error".
  std::function<GraphQLError(std::exception_ptr fault)> recover;
  // Sees every error before it is recorded (path already attached). Default: unchanged.
  std::function<GraphQLError(GraphQLError)> present_error;
  // Wraps every bound resolver call (not introspection). Default: calls `next`.
  std::function<FieldValue(const FieldCall&, const Resolver& next)> field_middleware;
  int max_depth = 100;
  // What one response may hold (0: no bound): values (object members, list elements and the
  // values inside JSON leaves) and bytes of text (strings and member names inside leaves). Past
  // either, the rest of the response is not resolved, and the response answers null data and
  // the single error "The response holds more than <n> values." (or "... bytes of text.").
  long max_response_values = 0;
  long max_response_text_bytes = 0;
  // False: fields of @defer fragments are resolved in place and arrive with the first response
  // (for transports that deliver only one response per operation).
  bool defer = true;
  // True: the operation is executed this once and its variables are read by nothing after
  // Execute. The root fields of a mutation (which run one after another on the calling thread)
  // then take the values of the operation's variables_named_once into their arguments instead
  // of copying them.
  bool take_variables = false;
};

// One response of an operation. `data` is null when absent; label/path/has_next are set on
// incremental (deferred) responses and on the first response when deferred groups exist.
struct Response {
  nlohmann::ordered_json data;
  std::vector<GraphQLError> errors;
  std::optional<std::string> label;
  std::optional<Path> path;
  std::optional<bool> has_next;

  // {"errors":[...], "data":..., "label":..., "path":..., "hasNext":...}: errors left out when
  // empty, data always written, the rest left out when absent.
  nlohmann::ordered_json ToJson() const;
  // Compact JSON text of ToJson(); floats in their shortest round-trip form, integer-valued
  // floats without ".0".
  std::string Write() const;
};

// The responses of one executed operation: the first, then one per deferred group. The bindings
// given to Execute must outlive the Execution while deferred groups remain.
class Execution {
 public:
  Response initial;

  bool HasNext() const;
  // Resolves the next deferred group and answers its response (has_next set), or nullopt when
  // no group is left.
  std::optional<Response> NextDeferred();

  struct State;
  std::shared_ptr<State> state;
};

// Executes a query or mutation. Subscriptions are refused here (see ExecuteSubscriptionEvent).
Execution Execute(const platform::context::Context& ctx, std::shared_ptr<const OperationContext> op,
                  const Bindings& bindings, const std::any& root_value,
                  const ExecuteOptions& options = {});

// The single root field of a subscription operation, or an error ("must subscribe to exactly one
// stream" style decisions are the caller's): the collected root fields of the subscription.
FieldList SubscriptionRootFields(const OperationContext& op);

// Executes a subscription's root selection for one event: the root field's value is `event`
// (its resolver is not called) and its sub-selection is completed as usual.
Response ExecuteSubscriptionEvent(const platform::context::Context& ctx,
                                  std::shared_ptr<const OperationContext> op,
                                  const Bindings& bindings, const FieldValue& event,
                                  const ExecuteOptions& options = {});

// The resolver call of the field being resolved on this request context (set by the executor
// for every resolver call), or nullptr.
const FieldCall* CurrentField(const platform::context::Context& ctx);

}  // namespace platform::graphql::execution
