#include "server/graph/generated/executable_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "platform/concurrency/cores.h"
#include "platform/concurrency/short_slices.h"
#include "platform/concurrency/thread_name.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/context/deferred_flush.h"
#include "platform/errors/errors.h"
#include "platform/errors/fault.h"
#include "platform/graphql/execution/operation.h"
#include "platform/graphql/execution/values.h"
#include "platform/graphql/language/printer.h"
#include "server/graph/generated/bind.h"
#include "server/graph/generated/limits.h"
#include "server/graph/generated/request_cost.h"

namespace server::graph::generated {

namespace type = platform::graphql::type;
using execution::ExecuteOptions;
using language::GraphQLError;

struct ExecutableSchema::State {
  Config config;
  Bindings bindings;
  std::unique_ptr<platform::concurrency::ThreadPool> pool;
  // Safe from any thread; its contents are no part of the schema's state.
  mutable platform::graphql::DocumentCache documents;
};

type::Schema LoadSchema(const std::vector<type::SchemaSource>& sources) {
  try {
    return type::BuildSchema(sources);
  } catch (const platform::errors::Error& e) {
    // Serving a schema other than the one compiled in is never an option.
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    std::exit(1);
  }
}

const type::Schema& ParsedSchema() {
  static const type::Schema kSchema = LoadSchema(sources());
  return kSchema;
}

namespace {

GraphQLError Present(const ExecuteOptions& options, GraphQLError error) {
  return options.present_error ? options.present_error(std::move(error)) : error;
}

// The fault of a resolver call made outside the runtime's own guard; without a recovery hook it
// is handled as the runtime handles faults: the fault, an empty line and the stack on standard
// error, and "internal system error" for the client.
GraphQLError Recover(const ExecuteOptions& options, std::exception_ptr fault) {
  if (options.recover) return options.recover(fault);
  std::fputs(platform::errors::Fault(std::move(fault)).Report().c_str(), stderr);
  std::fflush(stderr);
  return GraphQLError{"internal system error", {}, {}, nullptr};
}

// Starts the event queue of a subscription's root field. Its failures are reported like those
// of any field: at the field's path and locations, a list of GraphQL errors element by element,
// a fault (also an error of the runtime's fault type) through the recovery.
std::shared_ptr<EntityEventQueue> StartStream(const Context& ctx, ResolverRoot& resolvers,
                                              const execution::CollectedField& field,
                                              const ExecuteOptions& options,
                                              std::vector<GraphQLError>& errors) {
  auto place = [&](GraphQLError e) {
    if (e.path.empty()) e.path = {field.response_key};
    if (e.locations.empty()) {
      for (const auto* node : field.nodes) e.locations.push_back(node->loc);
    }
    errors.push_back(Present(options, std::move(e)));
  };
  try {
    std::shared_ptr<EntityEventQueue> queue = resolvers.Subscription().EntityEvents(ctx);
    if (queue == nullptr) place({"must not be null", {}, {}, nullptr});
    return queue;
  } catch (const language::RequestError& e) {
    for (const GraphQLError& err : e.Errors()) place(err);
  } catch (const platform::errors::Error& e) {
    if (e.Type() && e.Type()->IsSubtypeOf(execution::Fault())) {
      place(Recover(options, std::current_exception()));
    } else {
      place({e.Text(), {}, {}, nullptr});
    }
  } catch (...) {
    place(Recover(options, std::current_exception()));
  }
  return nullptr;
}

// What makes a subscription's responses to one event differ from another's: its document, the
// operation of it that runs, the coerced variables and whether @defer is served.
std::string SelectionKey(const execution::OperationContext& op, const ExecuteOptions& options) {
  std::string key = language::Print(*op.document);
  key += '\0';
  if (op.operation->name) key += op.operation->name->value;
  key += '\0';
  key += op.variables.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  key += options.defer ? "\0d" : "\0n";
  return key;
}

// Resolves one response with a fresh registry of its JSON-scalar leaves.
template <typename Resolve>
Response WithLeaves(const Context& ctx, Resolve&& resolve) {
  auto leaves = std::make_shared<JSONLeaves>();
  Response r;
  static_cast<execution::Response&>(r) = resolve(WithJSONLeaves(ctx, leaves));
  r.json_leaves = std::move(leaves);
  return r;
}

// Runs the flushes a mutation's fields deferred (platform/context/deferred_flush.h); a failure
// is answered as the mutation's only error, since what its fields stored may be lost to a crash.
std::optional<GraphQLError> RunDeferredFlush(platform::context::DeferredFlush& flush,
                                             const ExecuteOptions& options) {
  try {
    flush.Run();
    return std::nullopt;
  } catch (const platform::errors::Error& e) {
    if (e.Type() && e.Type()->IsSubtypeOf(execution::Fault())) {
      return Present(options, Recover(options, std::current_exception()));
    }
    return Present(options,
                   {fmt::format("the mutation is not acknowledged: its writes could not be "
                                "flushed to stable storage: {}",
                                e.Text()),
                    {},
                    {},
                    nullptr});
  } catch (...) {
    return Present(options, Recover(options, std::current_exception()));
  }
}

ResponseHandler SingleErrorResponse(std::vector<GraphQLError> errors) {
  auto pending = std::make_shared<std::optional<Response>>(Response{});
  (*pending)->errors = std::move(errors);
  return [pending](const Context&) {
    std::optional<Response> out = std::move(*pending);
    pending->reset();
    return out;
  };
}

// Bytes of the texts a coerced input value holds (its strings, at any depth).
size_t SubmittedTextBytes(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  size_t bytes = 0;
  if (value.is_structured()) {
    for (const auto& item : value) bytes += SubmittedTextBytes(item);
  }
  return bytes;
}

// What the records of one submission hold once its arguments are coerced.
struct RecordsSize {
  size_t count = 0;
  size_t text = 0;  // bytes
};

RecordsSize SizeOf(const nlohmann::json& records) {
  return {records.is_array() ? records.size() : 1, SubmittedTextBytes(records)};
}

// The records of submission f as its coerced arguments hold them; nullopt when it has none or
// its arguments fail to coerce (the field reports that error itself when it runs).
std::optional<RecordsSize> CoercedRecordsSize(const execution::OperationContext& op,
                                              const type::NamedType& mutation,
                                              const execution::CollectedField& f) {
  const type::Field* def = mutation.FindField(f.name);
  if (def == nullptr) return std::nullopt;
  nlohmann::json args;
  try {
    args = execution::CoerceArgumentValues(*op.schema, def->arguments, f.Node().arguments,
                                           op.variables, f.Node().loc);
  } catch (const language::RequestError&) {
    return std::nullopt;
  }
  const nlohmann::json* records = nullptr;
  if (auto input = args.find("input"); input != args.end() && input->is_object()) {
    if (auto it = input->find("records"); it != input->end()) records = &*it;
  }
  if (records == nullptr || records->is_null()) return std::nullopt;
  return SizeOf(*records);
}

// The coerced value of a variable reference, or nullptr for a literal or a variable without one.
const nlohmann::json* VariableValue(const language::Value& v, const nlohmann::json& variables) {
  if (v.kind != language::ValueKind::kVariable || !variables.is_object()) return nullptr;
  auto it = variables.find(v.text);
  return it == variables.end() ? nullptr : &*it;
}

// The size of submission f's records read off its argument without coercing it again, for the
// forms whose records all come from variables (`input: $v`, `input: {records: $v}`,
// `input: {records: [$a, $b]}`): coercion hands a variable's value over as it is. Otherwise, and
// for a variable that is null or not given, CoercedRecordsSize. Never smaller than what
// CoercedRecordsSize answers.
std::optional<RecordsSize> RecordsSizeFromVariables(const execution::OperationContext& op,
                                                    const type::NamedType& mutation,
                                                    const execution::CollectedField& f) {
  const language::Value* input = nullptr;
  for (const language::Argument& a : f.Node().arguments) {
    if (a.name.value == "input") input = &a.value;
  }
  if (input != nullptr) {
    if (const nlohmann::json* v = VariableValue(*input, op.variables); v && v->is_object()) {
      auto it = v->find("records");
      if (it == v->end() || it->is_null()) return std::nullopt;
      return SizeOf(*it);
    }
    const language::Value* records = nullptr;
    if (input->kind == language::ValueKind::kObject) {
      for (const language::ObjectField& field : input->fields) {
        if (field.name.value == "records") records = &field.value;
      }
    }
    if (records != nullptr) {
      if (const nlohmann::json* v = VariableValue(*records, op.variables); v && !v->is_null()) {
        return SizeOf(*v);
      }
      if (records->kind == language::ValueKind::kList) {
        RecordsSize size{records->list.size(), 0};
        bool all_given = true;
        for (const language::Value& item : records->list) {
          const nlohmann::json* v = VariableValue(item, op.variables);
          if (v == nullptr || v->is_null()) {
            all_given = false;
            break;
          }
          size.text += SubmittedTextBytes(*v);
        }
        if (all_given) return size;
      }
    }
  }
  return CoercedRecordsSize(op, mutation, f);
}

using RecordsSizeOf = std::optional<RecordsSize> (*)(const execution::OperationContext&,
                                                     const type::NamedType&,
                                                     const execution::CollectedField&);

// The records of every submission of a mutation, counted (and their texts measured) before any of
// them runs, so that a request past a bound is refused whole and nothing of it is acknowledged:
// the first submission past kMaxSubmissionRecords or kMaxSubmissionTextBytes, or the one that
// takes the request past kMaxRequestRecords or kMaxRequestTextBytes, gives the error, at its
// records. A submission without records, or whose arguments fail to coerce, counts nothing.
std::optional<GraphQLError> FirstBoundPassed(const execution::OperationContext& op,
                                             RecordsSizeOf size_of) {
  const type::NamedType* mutation = op.schema->MutationType();
  if (mutation == nullptr) return std::nullopt;
  size_t total = 0;
  size_t total_text = 0;
  for (const execution::CollectedField& f :
       execution::CollectFields(op, mutation, op.operation->selection_set)) {
    if (f.name != "submit" && f.name != "submitWithPreview") continue;
    std::optional<RecordsSize> size = size_of(op, *mutation, f);
    if (!size) continue;
    const size_t count = size->count;
    const size_t text = size->text;
    total += count;
    total_text += text;
    std::string message;
    if (count > kMaxSubmissionRecords) {
      message = fmt::format("a submission holds {} records, more than the bound of {}", count,
                            kMaxSubmissionRecords);
    } else if (text > kMaxSubmissionTextBytes) {
      message = fmt::format("a submission holds {} bytes of text, more than the bound of {}", text,
                            kMaxSubmissionTextBytes);
    } else if (total > kMaxRequestRecords) {
      message = fmt::format("the submissions of one request hold more than {} records",
                            kMaxRequestRecords);
    } else if (total_text > kMaxRequestTextBytes) {
      message = fmt::format("the submissions of one request hold more than {} bytes of text",
                            kMaxRequestTextBytes);
    } else {
      continue;
    }
    GraphQLError e{std::move(message), {}, {f.response_key, "input", "records"}, nullptr};
    for (const auto* node : f.nodes) e.locations.push_back(node->loc);
    return e;
  }
  return std::nullopt;
}

// FirstBoundPassed on the coerced arguments. The sizes read off the variables are never smaller,
// so when they pass no bound neither do the coerced ones, and the records are not copied to tell.
std::optional<GraphQLError> SubmissionBoundPassed(const execution::OperationContext& op) {
  if (!FirstBoundPassed(op, RecordsSizeFromVariables)) return std::nullopt;
  return FirstBoundPassed(op, CoercedRecordsSize);
}

}  // namespace

ExecutableSchema::ExecutableSchema(Config config, size_t workers) {
  auto state = std::make_shared<State>();
  state->config = std::move(config);
  // What the pool runs is mostly the work of reads (a query's root fields, a search's entities;
  // a mutation's root fields run one after another on its request's thread): like the threads
  // that answer reads, its threads ask for short slices, so a read's fields do not wait for a busy
  // thread's slice to end before they start.
  state->pool = std::make_unique<platform::concurrency::ThreadPool>(workers, [] {
    platform::concurrency::NameThisThread("graphql-fields");
    platform::concurrency::RunInShortSlices();
  });
  BindContext bc{state->bindings, state->config.Resolvers, state->config.Directives};
  BindRoots(bc);
  BindEntityTypes(bc);
  BindRecordInsights(bc);
  BindEdgeInsights(bc);
  BindEventAndOutputTypes(bc);
  state_ = std::move(state);
}

const type::Schema& ExecutableSchema::Schema() const {
  return state_->config.Schema != nullptr ? *state_->config.Schema : ParsedSchema();
}

platform::graphql::DocumentCache& ExecutableSchema::Documents() const { return state_->documents; }

std::pair<int, bool> ExecutableSchema::Complexity(const Context&, std::string_view type_name,
                                                  std::string_view field_name, int child_complexity,
                                                  const nlohmann::json& raw_arguments) const {
  const type::NamedType* t = Schema().FindType(type_name);
  if (t == nullptr || t->kind != type::TypeKind::kObject || t->built_in ||
      t->FindField(field_name) == nullptr) {
    return {0, false};
  }
  std::string key = std::string(type_name) + "." + std::string(field_name);
  const auto& costs = state_->config.Complexity.fields;
  auto it = costs.find(key);
  if (it == costs.end() || !it->second) return {0, false};
  return {it->second(child_complexity, raw_arguments), true};
}

ResponseHandler ExecutableSchema::Exec(const Context& ctx, ExecuteOptions options) const {
  std::shared_ptr<const State> state = state_;
  if (options.max_response_values == 0) options.max_response_values = kMaxResponseValues;
  if (options.max_response_text_bytes == 0) options.max_response_text_bytes = kMaxResponseTextBytes;
  options.run_tasks = [state](std::vector<std::function<void()>>& tasks) {
    // The pool runs tasks that no worker has started on the waiting caller, so nested groups
    // (fields inside list elements inside fields) finish however busy the workers are.
    state->pool->RunAll(tasks);
  };
  std::shared_ptr<const execution::OperationContext> op = execution::GetOperationContext(ctx);
  if (op == nullptr || op->operation == nullptr) {
    return SingleErrorResponse({Present(options, {"no operation to execute", {}, {}, nullptr})});
  }

  switch (op->operation->operation) {
    case language::OperationType::kQuery: {
      const QueryCost cost = CostOf(*op);
      if (std::optional<GraphQLError> refused = CostBoundPassed(cost)) {
        return SingleErrorResponse({Present(options, std::move(*refused))});
      }
      // A heavy query resolves its fields on its own thread, one after another: it takes no more
      // than that thread from the pool that the fields of every other query share.
      if (IsHeavy(cost)) options.run_tasks = execution::RunSequentially;
      // First call: the query's data; later calls: one deferred group each.
      struct Run {
        bool first = true;
        std::optional<execution::Execution> execution;
        std::shared_ptr<JSONLeaves> leaves;
      };
      auto run = std::make_shared<Run>();
      return [state, op, options, run](const Context& call_ctx) -> std::optional<Response> {
        // Deferred groups resolve on the request context of the first call, so one registry
        // serves the whole operation.
        if (run->first) {
          run->first = false;
          run->leaves = std::make_shared<JSONLeaves>();
          run->execution = execution::Execute(WithJSONLeaves(call_ctx, run->leaves), op,
                                              state->bindings, std::any(), options);
          Response r;
          static_cast<execution::Response&>(r) = run->execution->initial;
          r.json_leaves = run->leaves;
          return r;
        }
        if (!run->execution || !run->execution->HasNext()) return std::nullopt;
        std::optional<execution::Response> next = run->execution->NextDeferred();
        if (!next) return std::nullopt;
        Response r;
        static_cast<execution::Response&>(r) = std::move(*next);
        r.json_leaves = run->leaves;
        return r;
      };
    }
    case language::OperationType::kMutation: {
      if (std::optional<GraphQLError> refused = SubmissionBoundPassed(*op)) {
        return SingleErrorResponse({Present(options, std::move(*refused))});
      }
      auto first = std::make_shared<bool>(true);
      return [state, op, options, first](const Context& call_ctx) -> std::optional<Response> {
        if (!*first) return std::nullopt;
        *first = false;
        // A mutation answers exactly one response, so @defer is not honoured here: fields of
        // deferred fragments are resolved in place and arrive with that response rather than
        // being resolved for a later response that is never taken.
        // Its fields' writes that must be on stable storage before the answer share one flush,
        // run once every field has ended; the answer reports a flush that failed instead.
        auto flush = std::make_shared<platform::context::DeferredFlush>();
        // This is the operation's one execution, and the submission bounds have read the
        // variables already: each root field may take the values of its own variables.
        ExecuteOptions once = options;
        once.take_variables = true;
        Response response = WithLeaves(call_ctx, [&](const Context& c) {
          return execution::Execute(platform::context::WithDeferredFlush(c, flush), op,
                                    state->bindings, std::any(), once)
              .initial;
        });
        if (std::optional<GraphQLError> failed = RunDeferredFlush(*flush, options)) {
          Response refused;
          refused.errors.push_back(std::move(*failed));
          return refused;
        }
        return response;
      };
    }
    case language::OperationType::kSubscription: {
      execution::FieldList fields = execution::SubscriptionRootFields(*op);
      if (fields.size() != 1 || fields.front().name != "entityEvents") {
        return SingleErrorResponse(
            {Present(options, {"must subscribe to exactly one stream", {}, {}, nullptr})});
      }
      std::vector<GraphQLError> errors;
      std::shared_ptr<EntityEventQueue> queue =
          StartStream(ctx, *state->config.Resolvers, fields.front(), options, errors);
      if (queue == nullptr) return SingleErrorResponse(std::move(errors));
      if (auto watch = ctx.ValueAs<SubscriptionWatch>(&kSubscriptionWatchKey);
          watch != nullptr && queue->Watch(watch->wake)) {
        watch->ready = [queue] { return queue->Ready(); };
      }
      // Subscriptions that select alike answer an event alike: the first of them to take the
      // event makes the response, the others take its text.
      auto selection = std::make_shared<const std::string>(SelectionKey(*op, options));
      return [state, op, options, queue,
              selection](const Context& call_ctx) -> std::optional<Response> {
        std::optional<ReceivedEvent> received = queue->ReceiveShared(call_ctx);
        if (!received) return std::nullopt;
        auto resolve = [&] {
          return WithLeaves(call_ctx, [&](const Context& c) {
            return execution::ExecuteSubscriptionEvent(c, op, state->bindings,
                                                       Object(received->event), options);
          });
        };
        if (received->responses == nullptr) return resolve();
        try {
          Response shared;
          shared.encoded = received->responses->Get(*selection, [&] {
            std::string text = EncodeResponse(resolve(), options.present_error);
            // A response cut short by this subscription's end is not handed to the others.
            call_ctx.ThrowIfDone();
            return text;
          });
          return shared;
        } catch (const std::exception&) {
          // Not shared: made again, and answered (or failed) as this subscription's own.
          return resolve();
        }
      };
    }
  }
  return SingleErrorResponse(
      {Present(options, {"unsupported GraphQL operation", {}, {}, nullptr})});
}

std::shared_ptr<ExecutableSchema> NewExecutableSchema(Config config) {
  // Field resolution computes: one thread per core the process may run on, at least 4.
  size_t workers = std::max<size_t>(4, platform::concurrency::UsableCores());
  return std::make_shared<ExecutableSchema>(std::move(config), workers);
}

}  // namespace server::graph::generated
