/*
 * Runs an operation: the root fields are collected, and the engine resolves each field, completes
 * its value against the declared type and descends into sub-selections until only leaves remain.
 * An error is recorded beside the data and nulls its position, and a null that the type forbids
 * nulls the value around it. Deferred fields of a query wait as groups in the shared state until
 * NextDeferred runs them, one group per call. Subscription events skip the resolvers at the root
 * and are completed directly. The bindings are held by pointer and must outlive the execution.
 */
#include "platform/graphql/execution/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>

#include "platform/concurrency/mutex.h"
#include "platform/errors/fault.h"
#include "platform/graphql/execution/introspection.h"
#include "platform/graphql/execution/values.h"

namespace platform::graphql::execution {

using nlohmann::json;
using nlohmann::ordered_json;
using type::TypeRef;

namespace {

const platform::errors::Namespace kNamespace("graphql");
// Only the address matters: it is the context key under which ResolveField stores the running
// call.
const char kCurrentFieldKey = 0;
constexpr const char* kNullNotAllowed =
    "the requested element is null which the schema does not allow";

using Errors = std::vector<GraphQLError>;

// What completing a value yields: the value, and whether it is null because of an error that
// has already been recorded (so a non-null position above adds no error of its own).
struct Completed {
  ordered_json value;
  bool error = false;
};

// What ExecuteFields needs to run, at a later time, the deferred fields of one object that share a
// label.
struct Group {
  uint64_t seq = 0;  // registration order; groups registered below a failed value are dropped
  std::string label;
  Path path;
  const type::NamedType* type = nullptr;
  FieldValue parent;
  FieldList fields;
  // Depth of the object that owns the fields, so the depth limit counts on from there instead of
  // starting again.
  int depth = 0;
};

// The sub-selection of one collected field per concrete type, shared by the elements of a list
// so that a long list collects its element fields once.
struct SubfieldCache {
  platform::concurrency::Mutex mu;
  std::map<const type::NamedType*, std::shared_ptr<const FieldList>> by_type GUARDED_BY(mu);
};

// Used when no recover hook is set. The client gets a fixed message while the details go to
// standard error; path and locations stay empty for RecordFault to fill in.
GraphQLError DefaultRecover(std::exception_ptr fault) {
  // The fault, an empty line, then the stack of the guard that caught it.
  std::cerr << platform::errors::Fault(std::move(fault)).Report() << std::flush;
  return GraphQLError{"internal system error", {}, {}, {}};
}

}  // namespace

// The type by which RecordCaught separates internal faults, which go to the recover hook, from
// errors whose own text is put into the response.
const platform::errors::ErrorType& Fault() {
  static const platform::errors::ErrorType kFault(kNamespace, "fault");
  return kFault;
}

FieldList FieldCall::CollectSubfields(const type::NamedType* object_type,
                                      const CollectOptions& options) const {
  CollectOptions opts = options;
  // Without an object type no type condition can be tested, so fragments of every type are
  // collected whatever the options say.
  if (!object_type) opts.ignore_type_conditions = true;
  return execution::CollectSubfields(operation, object_type, field, opts);
}

// Binding a field again replaces its earlier binding. The concurrent flag lets ExecuteFields batch
// the field as a task, or defer it, below the root as well.
void Bindings::Bind(const std::string& type_name, const std::string& field_name, Resolver resolver,
                    bool concurrent) {
  fields_[type_name][field_name] = FieldBinding{std::move(resolver), concurrent};
}

void Bindings::BindTypeResolver(const std::string& abstract_type, TypeResolver resolver) {
  type_resolvers_[abstract_type] = std::move(resolver);
}

// A nullptr means the field is unbound, and ResolveField then falls back to DefaultResolve.
const Bindings::FieldBinding* Bindings::Find(std::string_view type_name,
                                             std::string_view field_name) const {
  auto t = fields_.find(type_name);
  if (t == fields_.end()) return nullptr;
  auto f = t->second.find(field_name);
  return f == t->second.end() ? nullptr : &f->second;
}

const TypeResolver* Bindings::FindTypeResolver(std::string_view abstract_type) const {
  auto it = type_resolvers_.find(abstract_type);
  return it == type_resolvers_.end() ? nullptr : &it->second;
}

void RunSequentially(std::vector<std::function<void()>>& tasks) {
  for (auto& t : tasks) t();
}

// The result points at a call that lives on ResolveField's stack, so it may be used only while
// that resolver runs. It is null outside a bound field's resolver.
const FieldCall* CurrentField(const platform::context::Context& ctx) {
  return ctx.ValueAs<FieldCall>(&kCurrentFieldKey).get();
}

// Shared by an execution and the engines made for it. The mutex guards the queue and its numbering
// because tasks on several threads may register groups.
struct Execution::State {
  platform::context::Context ctx = platform::context::Context::Background();
  std::shared_ptr<const OperationContext> op;
  const Bindings* bindings = nullptr;
  ExecuteOptions options;
  platform::concurrency::Mutex mu;
  std::deque<Group> pending GUARDED_BY(mu);
  // Only ever grows, so a saved value separates the groups registered before it from those
  // registered after.
  uint64_t next_seq GUARDED_BY(mu) = 0;
  bool defer_enabled = false;
};

namespace {

// Serves one response: the initial one, one deferred group or one subscription event. The counters
// against the bounds start at zero with each engine, so a deferred part has its own allowance.
class Engine {
 public:
  explicit Engine(Execution::State& state)
      : st_(state), op_(*state.op), schema_(*state.op->schema) {}

  // The error of the response's bound that was passed, or nullopt while the response is within
  // its bounds.
  std::optional<GraphQLError> BoundPassed() {
    std::string message;
    switch (passed_.load()) {
      case kValuesPassed:
        message = fmt::format("Response exceeds the bound of {} values.",
                              st_.options.max_response_values);
        break;
      case kTextPassed:
        message = fmt::format("Response exceeds the bound of {} bytes of text.",
                              st_.options.max_response_text_bytes);
        break;
      default:
        return std::nullopt;
    }
    GraphQLError e{std::move(message), {}, {}, {}};
    // This error does not go through Record, so the presentation hook is applied here.
    if (st_.options.present_error) e = st_.options.present_error(std::move(e));
    return e;
  }

  // Builds one object in two passes. The first resolves the non-concurrent fields in order and
  // sets the others aside, either for a deferred group or for the second pass, which runs them as
  // tasks. Results land in a slot per field, so the object keeps the order of selection whatever
  // finishes first.
  Completed ExecuteFields(const type::NamedType& type, const FieldList& fields,
                          const FieldValue& parent, const Path& path, int depth, Errors& errors,
                          bool serial) {
    // Taken before any child runs, so that groups registered below this object can be found and
    // dropped if the object itself turns null.
    const uint64_t seq_start = CurrentSeq();
    const std::size_t n = fields.size();
    long key_bytes = 0;
    for (const CollectedField& f : fields) key_bytes += static_cast<long>(f.response_key.size());
    // Charged before any slot is allocated: fields "id" and "name" count as 2 values and 6 bytes
    // of keys. The text of their values is counted when the leaves are completed.
    if (!Charge(static_cast<long>(n), key_bytes)) return Completed{nullptr, true};
    std::vector<ordered_json> slots(n);
    std::vector<char> deferred(n, 0);
    std::vector<std::size_t> delayed;
    std::map<std::string, std::size_t> group_of_label;
    std::vector<Group> groups;
    const bool is_root = path.empty();
    const bool root_concurrent =
        is_root && op_.operation->operation == language::OperationType::kQuery;
    for (std::size_t i = 0; i < n; ++i) {
      const CollectedField& f = fields[i];
      if (f.name == "__typename") {
        slots[i] = type.name;
        continue;
      }
      bool introspection = is_root && (f.name == "__schema" || f.name == "__type");
      const Bindings::FieldBinding* binding = introspection ? nullptr : FindBinding(type, f.name);
      // Root fields of a query may run concurrently without being bound so, while deeper fields
      // need the flag on their binding. Introspection at the root and the root fields of a
      // mutation, passed as serial, run in order.
      bool concurrent = !serial && !introspection &&
                        (root_concurrent || (binding != nullptr && binding->concurrent));
      if (!concurrent) {
        slots[i] = ResolveField(type, f, parent, path, depth, errors).value;
        continue;
      }
      // Only fields that may run concurrently get this far, so a deferred field without that
      // property has already been resolved into the response above.
      if (f.deferred && st_.defer_enabled) {
        deferred[i] = 1;
        // The map gives the group's index by label: deferred fields labelled "x", "y", "x" make
        // two groups, the first with two fields.
        auto [it, inserted] = group_of_label.emplace(f.defer_label, groups.size());
        if (inserted) {
          Group g;
          g.label = f.defer_label;
          g.path = path;
          g.type = &type;
          g.parent = parent;
          g.depth = depth;
          groups.push_back(std::move(g));
        }
        CollectedField copy = f;
        // Cleared so that the field is resolved when its group runs; otherwise it would be queued
        // again each time.
        copy.deferred = false;
        groups[it->second].fields.push_back(std::move(copy));
        continue;
      }
      delayed.push_back(i);
    }
    // A single field gains nothing from a task and runs on the calling thread.
    if (delayed.size() == 1) {
      std::size_t i = delayed.front();
      slots[i] = ResolveField(type, fields[i], parent, path, depth, errors).value;
    } else if (delayed.size() > 1) {
      // Each task writes only its own slot and its own error list, so no lock is needed. Joining
      // the lists afterwards in field order makes the order of errors independent of which task
      // ends first.
      std::vector<Errors> task_errors(delayed.size());
      std::vector<std::function<void()>> tasks;
      tasks.reserve(delayed.size());
      for (std::size_t k = 0; k < delayed.size(); ++k) {
        tasks.push_back([&, k]() {
          std::size_t i = delayed[k];
          slots[i] = ResolveField(type, fields[i], parent, path, depth, task_errors[k]).value;
        });
      }
      RunTasks(tasks);
      for (Errors& e : task_errors) {
        for (GraphQLError& err : e) errors.push_back(std::move(err));
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Deferred slots are still empty at this point and must not be taken for nulls; their fields
      // are checked when the group runs.
      if (deferred[i] || !slots[i].is_null() || fields[i].name == "__typename") continue;
      const type::Field* def = FindFieldDef(type, fields[i].name, is_root);
      if (def && def->type->kind == TypeRef::Kind::kNonNull) {
        DropGroupsUnder(path, seq_start);
        // The null moves up to the whole object. The error flag tells the caller that the cause is
        // already accounted for, so that no second message is added.
        return Completed{nullptr, true};
      }
    }
    // Groups are queued only once the object is known not to be null, and under one lock, so those
    // of one object get consecutive numbers.
    if (!groups.empty()) {
      platform::concurrency::MutexLock lock(st_.mu);
      for (Group& g : groups) {
        g.seq = st_.next_seq++;
        st_.pending.push_back(std::move(g));
      }
    }
    // Response keys are unique after field collection: append without searching.
    ordered_json out = ordered_json::object();
    auto& members = out.get_ref<ordered_json::object_t&>();
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The qualified call reaches the vector below the ordered map. The map's own emplace
      // compares the key with the members already there, which would make a wide object cost
      // quadratic time.
      members.std::vector<ordered_json::object_t::value_type>::emplace_back(fields[i].response_key,
                                                                            std::move(slots[i]));
    }
    return Completed{std::move(out), false};
  }

  // The event is the resolved value of the root field, so it goes straight to Complete and no root
  // resolver is called. Fields below it are resolved as in any other operation.
  Completed CompleteRootEvent(const type::NamedType& type, const FieldList& fields,
                              const FieldValue& event, Errors& errors) {
    ordered_json out = ordered_json::object();
    for (const CollectedField& f : fields) {
      if (f.name == "__typename") {
        out[f.response_key] = type.name;
        continue;
      }
      const type::Field* def = type.FindField(f.name);
      Path path{f.response_key};
      if (!def) {
        Record(errors, Located(f, path, "unknown field \"" + f.name + "\""));
        out[f.response_key] = nullptr;
        continue;
      }
      Completed c = Complete(*def->type, event, f, path, 0, errors);
      if (c.value.is_null() && def->type->kind == TypeRef::Kind::kNonNull) {
        return Completed{nullptr, true};
      }
      out[f.response_key] = std::move(c.value);
    }
    return Completed{std::move(out), false};
  }

 private:
  enum : int { kWithinBounds = 0, kValuesPassed = 1, kTextPassed = 2 };

  // Counts values and bytes of text about to be built against the response's bounds; false once
  // a bound is passed (then, and from then on, nothing more is to be built).
  bool Charge(long values, long text_bytes) {
    if (passed_.load(std::memory_order_relaxed) != kWithinBounds) return false;
    const long max_values = st_.options.max_response_values;
    const long max_text = st_.options.max_response_text_bytes;
    // fetch_add returns the count before the addition, so adding the amount again gives this
    // caller's own total. With a bound of 10 and 8 counted, 2 more still fit and 3 more do not. A
    // bound of zero or less is not enforced.
    if (max_values > 0 && values_.fetch_add(values) + values > max_values) {
      int expected = kWithinBounds;
      // The exchange succeeds only from kWithinBounds, so when tasks pass both bounds at about the
      // same time, the first one recorded is the one reported.
      passed_.compare_exchange_strong(expected, kValuesPassed);
      return false;
    }
    if (max_text > 0 && text_bytes_.fetch_add(text_bytes) + text_bytes > max_text) {
      int expected = kWithinBounds;
      passed_.compare_exchange_strong(expected, kTextPassed);
      return false;
    }
    return true;
  }

  // A relaxed read may notice the flag late, which costs only some extra work: BoundPassed is
  // asked for the verdict after the fields have been executed.
  bool WithinBounds() const { return passed_.load(std::memory_order_relaxed) == kWithinBounds; }

  // The values (elements and members) and bytes of text inside a leaf; the leaf itself is
  // counted by its parent.
  static void MeasureLeaf(const ordered_json& v, long& values, long& text_bytes) {
    // For ["ab", "c"] this adds 2 values and 3 bytes; for {"k": "v"} it adds 1 value and 2 bytes.
    // Numbers, Booleans and null add nothing.
    if (v.is_string()) {
      text_bytes += static_cast<long>(v.get_ref<const std::string&>().size());
    } else if (v.is_array()) {
      values += static_cast<long>(v.size());
      for (const auto& item : v) MeasureLeaf(item, values, text_bytes);
    } else if (v.is_object()) {
      values += static_cast<long>(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        text_bytes += static_cast<long>(it.key().size());
        MeasureLeaf(it.value(), values, text_bytes);
      }
    }
  }

  uint64_t CurrentSeq() {
    platform::concurrency::MutexLock lock(st_.mu);
    return st_.next_seq;
  }

  // Deferred groups registered (since `seq_start`) below a value that became null would deliver
  // into a null: they are dropped.
  void DropGroupsUnder(const Path& path, uint64_t seq_start) {
    platform::concurrency::MutexLock lock(st_.mu);
    auto& q = st_.pending;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const Group& g) {
                             // A group is dropped when path is a prefix of its own path: for path
                             // a, 0 a group at a, 0, b goes and one at a, 1 stays. The size test
                             // comes first so that std::equal does not read past a shorter path.
                             // Groups older than seq_start stay even at the same path, since they
                             // were registered by an earlier run.
                             return g.seq >= seq_start && g.path.size() >= path.size() &&
                                    std::equal(path.begin(), path.end(), g.path.begin());
                           }),
            q.end());
  }

  // A custom runner must return only after the tasks have finished: they capture locals of the
  // caller by reference, and the caller reads their slots straight afterwards.
  void RunTasks(std::vector<std::function<void()>>& tasks) {
    if (st_.options.run_tasks) {
      st_.options.run_tasks(tasks);
    } else {
      RunSequentially(tasks);
    }
  }

  const Bindings::FieldBinding* FindBinding(const type::NamedType& type, std::string_view name) {
    // A name starting with two underscores marks an introspection type, which is answered by the
    // built-in bindings, so the caller's bindings are not consulted for it.
    if (type.name.rfind("__", 0) == 0) {
      return introspection::IntrospectionBindings().Find(type.name, name);
    }
    return st_.bindings->Find(type.name, name);
  }

  // The two introspection entry fields are not looked up in the type's own field list; they are
  // supplied here, and only at the root of the query type.
  const type::Field* FindFieldDef(const type::NamedType& type, const std::string& name,
                                  bool is_root) {
    if (is_root && &type == schema_.QueryType()) {
      if (name == "__schema") return &SchemaFieldDef();
      if (name == "__type") return &TypeFieldDef();
    }
    return type.FindField(name);
  }

  static const type::Field& SchemaFieldDef() {
    // One object for the whole process: ResolveField recognises this field by comparing the
    // address of the definition, so a copy would not be recognised.
    static const type::Field kField = [] {
      type::Field f;
      f.name = "__schema";
      f.type = language::NonNull(language::NamedType("__Schema"));
      return f;
    }();
    return kField;
  }

  static const type::Field& TypeFieldDef() {
    static const type::Field kField = [] {
      type::Field f;
      f.name = "__type";
      f.type = language::NamedType("__Type");
      type::InputValue arg;
      arg.name = "name";
      arg.type = language::NonNull(language::NamedType("String"));
      f.arguments.push_back(std::move(arg));
      return f;
    }();
    return kField;
  }

  // Lists the position of each merged node, so a field written twice in the query is reported at
  // both places.
  GraphQLError Located(const CollectedField& field, const Path& path, std::string message) {
    GraphQLError e;
    e.message = std::move(message);
    for (const auto* node : field.nodes) e.locations.push_back(node->loc);
    e.path = path;
    return e;
  }

  // The presentation hook may rewrite the error before it is stored, so callers should not rely on
  // the message they passed in.
  void Record(Errors& errors, GraphQLError error) {
    if (st_.options.present_error) error = st_.options.present_error(std::move(error));
    errors.push_back(std::move(error));
  }

  void RecordFault(Errors& errors, const CollectedField& field, const Path& path,
                   std::exception_ptr fault) {
    GraphQLError e = st_.options.recover ? st_.options.recover(fault) : DefaultRecover(fault);
    // A recover hook may set its own path and locations; only those it left empty are filled in.
    if (e.path.empty()) e.path = path;
    if (e.locations.empty()) {
      for (const auto* node : field.nodes) e.locations.push_back(node->loc);
    }
    Record(errors, std::move(e));
  }

  // Call this only from inside a catch block: the bare throw rethrows the exception being handled,
  // and without one the program would terminate. A request error may carry several errors, each
  // recorded by itself. An ordinary error shows its text, while a fault or a foreign exception
  // goes to the recover hook.
  void RecordCaught(Errors& errors, const CollectedField& field, const Path& path) {
    try {
      throw;
    } catch (const language::RequestError& e) {
      for (GraphQLError err : e.Errors()) {
        if (err.path.empty()) err.path = path;
        if (err.locations.empty()) {
          for (const auto* node : field.nodes) err.locations.push_back(node->loc);
        }
        Record(errors, std::move(err));
      }
    } catch (const platform::errors::Error& e) {
      if (e.Type() && e.Type()->IsSubtypeOf(Fault())) {
        RecordFault(errors, field, path, std::current_exception());
      } else {
        Record(errors, Located(field, path, e.Text()));
      }
    } catch (...) {
      RecordFault(errors, field, path, std::current_exception());
    }
  }

  // Takes one field from its definition through its arguments and resolver to the completed value.
  // What the coercion, the resolver or the completion throws is turned into a recorded error and a
  // null, so one failing field does not stop its siblings.
  Completed ResolveField(const type::NamedType& type, const CollectedField& field,
                         const FieldValue& parent, const Path& parent_path, int depth,
                         Errors& errors) {
    Path path = parent_path;
    path.emplace_back(field.response_key);
    const bool is_root = parent_path.empty();
    const type::Field* def = FindFieldDef(type, field.name, is_root);
    if (!def) {
      RecordFault(errors, field, path,
                  std::make_exception_ptr(Fault().New("unknown field \"" + field.name + "\"")));
      return Completed{nullptr, true};
    }
    const bool non_null = def->type->kind == TypeRef::Kind::kNonNull;
    // Past the response's bounds nothing more is resolved: the response is answered with the
    // bound's error alone.
    if (!WithinBounds()) return Completed{nullptr, true};
    FieldValue value;
    try {
      const type::TakenVariables take{&op_.variables, &op_.variables_named_once};
      // Variables may be taken only by the root fields of a mutation. Execute runs those serially,
      // so no sibling reads the variables at the same moment.
      const bool taking = is_root && st_.options.take_variables &&
                          op_.operation->operation == language::OperationType::kMutation;
      json args = CoerceArgumentValues(schema_, def->arguments, field.Node().arguments,
                                       op_.variables, field.Node().loc, taking ? &take : nullptr);
      if (is_root && def == &SchemaFieldDef()) {
        value = introspection::SchemaValue(schema_);
      } else if (is_root && def == &TypeFieldDef()) {
        value = introspection::TypeValue(schema_, args.value("name", std::string()));
      } else {
        FieldCall call{st_.ctx, op_, type, *def, field, args, parent.bound(), path};
        // Aliasing an empty pointer yields one that refers to the local call without owning it. An
        // owning pointer would form a cycle, because the call holds the context and the context
        // holds the pointer.
        std::shared_ptr<const FieldCall> current(std::shared_ptr<const void>(), &call);
        call.ctx = st_.ctx.WithValue(&kCurrentFieldKey, current);
        const Bindings::FieldBinding* binding = FindBinding(type, field.name);
        bool introspection = type.name.rfind("__", 0) == 0;
        if (binding) {
          // The middleware wraps bound fields of ordinary types; introspection and
          // default-resolved fields bypass it.
          if (st_.options.field_middleware && !introspection) {
            value = st_.options.field_middleware(call, binding->resolve);
          } else {
            value = binding->resolve(call);
          }
        } else {
          value = DefaultResolve(type, *def, parent);
        }
      }
    } catch (...) {
      RecordCaught(errors, field, path);
      return Completed{nullptr, true};
    }
    try {
      // Completion can throw too, for instance from a type resolver called for this field's value.
      Completed c = Complete(*def->type, value, field, path, depth, errors);
      (void)non_null;
      return c;
    } catch (...) {
      RecordCaught(errors, field, path);
      return Completed{nullptr, true};
    }
  }

  FieldValue DefaultResolve(const type::NamedType& type, const type::Field& def,
                            const FieldValue& parent) {
    // The cast matches the exact type, so a parent bound as ordered_json does not count as JSON
    // here. Such a parent is a fault in the setup, whereas a JSON parent without the member simply
    // gives null.
    const json* obj = std::any_cast<json>(&parent.bound());
    if (!obj) {
      throw Fault().New(fmt::format("no resolver for {}.{}", type.name, def.name));
    }
    if (!obj->is_object()) return FieldValue::Null();
    auto it = obj->find(def.name);
    if (it == obj->end()) return FieldValue::Null();
    return FromJson(*it, *def.type);
  }

  // A JSON value shaped by the field's type: objects become bound JSON objects.
  FieldValue FromJson(const json& v, const TypeRef& type) {
    if (v.is_null()) return FieldValue::Null();
    if (type.kind == TypeRef::Kind::kNonNull) return FromJson(v, *type.of);
    if (type.kind == TypeRef::Kind::kList) {
      // Passed on as a leaf so that CompleteList reports the mismatch with the field's path.
      if (!v.is_array()) return FieldValue::Leaf(v);
      std::vector<FieldValue> items;
      for (const json& item : v) items.push_back(FromJson(item, *type.of));
      return FieldValue::List(std::move(items));
    }
    const type::NamedType& named = schema_.Named(type);
    if (named.IsComposite()) {
      std::string type_name;
      // The member names the concrete type for a field declared as an interface or union. When it
      // is missing the name stays empty, and Complete asks the type resolver.
      if (v.is_object() && v.contains("__typename") && v["__typename"].is_string()) {
        type_name = v["__typename"].get<std::string>();
      }
      return FieldValue::Object(v, type_name);
    }
    return FieldValue::Leaf(v);
  }

  // Fits a resolved value to its declared type, unwrapping non-null and list types first and then
  // treating leaves and objects apart. Failures come back as null with the error flag set, not as
  // exceptions, although hooks called on the way may throw.
  Completed Complete(const TypeRef& type, const FieldValue& value, const CollectedField& field,
                     const Path& path, int depth, Errors& errors, SubfieldCache* cache = nullptr) {
    if (type.kind == TypeRef::Kind::kNonNull) {
      Completed c = Complete(*type.of, value, field, path, depth, errors, cache);
      if (c.value.is_null()) {
        // A plain null has no error yet and gets one here; if the inner value became null through
        // a recorded error, a second message would only repeat it.
        if (!c.error) {
          Record(errors, Located(field, path, kNullNotAllowed));
        }
        return Completed{nullptr, true};
      }
      return c;
    }
    if (value.IsNull()) return Completed{nullptr, false};
    if (type.kind == TypeRef::Kind::kList)
      return CompleteList(type, value, field, path, depth, errors, cache);
    const type::NamedType& named = schema_.Named(type);
    if (named.IsLeaf()) {
      if (value.kind() != FieldValue::Kind::kLeaf) {
        Record(errors, Located(field, path,
                               fmt::format("expected a {} value for {}", named.name, named.name)));
        return Completed{nullptr, true};
      }
      std::string error;
      ordered_json out = Serialize(named, value.leaf(), error);
      if (!error.empty()) {
        Record(errors, Located(field, path, error));
        return Completed{nullptr, true};
      }
      long values = 0;
      long text_bytes = 0;
      MeasureLeaf(out, values, text_bytes);
      // The leaf itself was counted by the object or list around it, so only its contents are
      // charged here.
      if (!Charge(values, text_bytes)) return Completed{nullptr, true};
      return Completed{std::move(out), false};
    }
    if (value.kind() != FieldValue::Kind::kObject) {
      Record(errors,
             Located(field, path, fmt::format("expected an object of type {}", named.name)));
      return Completed{nullptr, true};
    }
    const type::NamedType* concrete = &named;
    if (named.IsAbstract()) {
      // A type name carried by the value wins over the type resolver, which is asked only when
      // there is none.
      std::string name = value.type_name();
      if (name.empty()) {
        if (const TypeResolver* r = st_.bindings->FindTypeResolver(named.name)) {
          name = (*r)(value.bound());
        }
      }
      concrete = schema_.FindType(name);
      if (!concrete || concrete->kind != type::TypeKind::kObject ||
          !schema_.IsPossibleType(named, *concrete)) {
        Record(errors, Located(field, path,
                               fmt::format("Abstract type \"{}\" must resolve to an Object type at "
                                           "runtime for field \"{}\". Got: \"{}\".",
                                           named.name, field.name, name)));
        return Completed{nullptr, true};
      }
    }
    // Depth counts nested objects; lists pass it on unchanged. With a maximum of 1 a root field
    // may return an object, but an object inside that one is refused.
    if (depth + 1 > st_.options.max_depth) {
      Record(errors,
             Located(field, path,
                     fmt::format("Query exceeds maximum depth of {}.", st_.options.max_depth)));
      return Completed{nullptr, true};
    }
    std::shared_ptr<const FieldList> sub = Subfields(concrete, field, cache);
    return ExecuteFields(*concrete, *sub, value, path, depth + 1, errors, false);
  }

  std::shared_ptr<const FieldList> Subfields(const type::NamedType* concrete,
                                             const CollectedField& field, SubfieldCache* cache) {
    if (!cache) return std::make_shared<const FieldList>(CollectSubfields(op_, concrete, field));
    // The lock is held while collecting, so elements completed in parallel wait for the first
    // one's result instead of repeating the work. The finished lists are constant and can be read
    // without it.
    platform::concurrency::MutexLock lock(cache->mu);
    auto& slot = cache->by_type[concrete];
    if (!slot) slot = std::make_shared<const FieldList>(CollectSubfields(op_, concrete, field));
    return slot;
  }

  // Completes the elements one by one or as tasks and gathers them in their original order. Both a
  // list value and a leaf holding a JSON array are accepted.
  Completed CompleteList(const TypeRef& type, const FieldValue& value, const CollectedField& field,
                         const Path& path, int depth, Errors& errors, SubfieldCache* outer_cache) {
    SubfieldCache own_cache;
    // Inner lists of a nested list reuse the outermost cache, so for [[T]] the fields of T are
    // collected once and not once per row.
    SubfieldCache* cache = outer_cache ? outer_cache : &own_cache;
    std::vector<FieldValue> leaf_items;
    const std::vector<FieldValue>* items = nullptr;
    if (value.kind() == FieldValue::Kind::kList) {
      items = &value.items();
    } else if (value.kind() == FieldValue::Kind::kLeaf && value.leaf().is_array()) {
      for (const json& j : value.leaf()) {
        leaf_items.push_back(j.is_null() ? FieldValue::Null() : FieldValue::Leaf(j));
      }
      items = &leaf_items;
    } else {
      Record(errors, Located(field, path,
                             fmt::format("Expected Iterable, but did not find one for field "
                                         "\"{}\".",
                                         field.name)));
      return Completed{nullptr, true};
    }
    const TypeRef& item_type = *type.of;
    const std::size_t n = items->size();
    // The elements are counted before their results are allocated, so an oversized list is given
    // up before any of it is completed.
    if (!Charge(static_cast<long>(n), 0)) return Completed{nullptr, true};
    const uint64_t seq_start = CurrentSeq();
    std::vector<Completed> done(n);
    auto complete_item = [&](std::size_t i, Errors& errs) {
      Path item_path = path;
      item_path.emplace_back(static_cast<int>(i));
      // Catching per element keeps a failure at its own index, and the remaining elements are
      // still completed.
      try {
        done[i] = Complete(item_type, (*items)[i], field, item_path, depth, errs, cache);
      } catch (...) {
        RecordCaught(errs, field, item_path);
        done[i] = Completed{nullptr, true};
        if (item_type.kind == TypeRef::Kind::kNonNull) done[i].error = true;
      }
    };
    bool objects = schema_.Named(item_type).IsComposite();
    // Elements with sub-selections may call resolvers and are worth a task each. Leaves are only
    // converted, so they are done inline.
    if (objects && n > 1) {
      std::vector<Errors> task_errors(n);
      std::vector<std::function<void()>> tasks;
      tasks.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        tasks.push_back([&, i]() { complete_item(i, task_errors[i]); });
      }
      RunTasks(tasks);
      for (Errors& e : task_errors) {
        for (GraphQLError& err : e) errors.push_back(std::move(err));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) complete_item(i, errors);
    }
    ordered_json out = ordered_json::array();
    for (std::size_t i = 0; i < n; ++i) {
      // One forbidden null empties the whole list: for [Int!] the value [1, null, 3] gives null
      // with a single error at index 1. Groups that sibling elements have queued meanwhile are
      // dropped with it.
      if (done[i].value.is_null() && item_type.kind == TypeRef::Kind::kNonNull) {
        DropGroupsUnder(path, seq_start);
        return Completed{nullptr, true};
      }
      out.push_back(std::move(done[i].value));
    }
    return Completed{std::move(out), false};
  }

  // A string holding a whole decimal number ("5", "2.5"), as output coercion accepts it.
  static std::optional<double> NumericText(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so "5x" leaves a rest and is refused.
    // "1e999" overflows to infinity and fails the second test.
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }

  // Output coercion of a leaf; sets `error` when the value cannot be represented.
  ordered_json Serialize(const type::NamedType& t, const json& v, std::string& error) {
    // The replacing handler keeps an error message from throwing in its turn when the value holds
    // invalid UTF-8.
    auto text = [&]() { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
    if (t.kind == type::TypeKind::kEnum) {
      if (v.is_string() && t.FindValue(v.get<std::string>())) return v.get<std::string>();
      error = fmt::format("Enum \"{}\" cannot represent value: {}", t.name, text());
      return nullptr;
    }
    const std::string& name = t.name;
    if (name == "Int") {
      if (v.is_number_integer()) return v;
      if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
      if (v.is_number_float()) {
        double d = v.get<double>();
        // Whole floats pass, so 3.0 becomes 3 while 3.5 falls through to the error. The limit lies
        // just below the largest 64-bit integer, about 9.22e18, where the cast would no longer be
        // defined.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
          return static_cast<int64_t>(d);
        }
      }
      // Text goes by the same rule: "7" becomes 7, and "2.5" ends in the error below.
      if (auto parsed = NumericText(v);
          parsed && std::floor(*parsed) == *parsed && std::fabs(*parsed) < 9.2e18) {
        return static_cast<int64_t>(*parsed);
      }
      error = "Int cannot represent non-integer value: " + text();
      return nullptr;
    }
    if (name == "Float") {
      // Converted so that the result is held as a floating-point number even for a whole value
      // such as 5.
      if (v.is_number_integer()) return v.get<double>();
      if (auto parsed = NumericText(v)) return *parsed;
      // Non-finite values are left to the response writer, which decides how to write them.
      if (v.is_number_float()) return v;
      if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
      error = "Float cannot represent non numeric value: " + text();
      return nullptr;
    }
    if (name == "String") {
      if (v.is_string()) return v;
      if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
      if (v.is_number_integer()) return v.dump();
      if (v.is_number_float()) return fmt::format("{}", v.get<double>());
      error = "String cannot represent value: " + text();
      return nullptr;
    }
    if (name == "Boolean") {
      if (v.is_boolean()) return v;
      // Any number other than zero counts as true.
      if (v.is_number()) return v.get<double>() != 0;
      error = "Boolean cannot represent a non boolean value: " + text();
      return nullptr;
    }
    if (name == "ID") {
      if (v.is_string()) return v;
      if (v.is_number_integer()) return v.dump();
      error = "ID cannot represent value: " + text();
      return nullptr;
    }
    // Any other scalar is custom, and its JSON passes through without a check.
    return ordered_json(v);
  }

  Execution::State& st_;
  const OperationContext& op_;
  const type::Schema& schema_;
  std::atomic<long> values_{0};      // values counted against max_response_values
  std::atomic<long> text_bytes_{0};  // bytes counted against max_response_text_bytes
  // Once set it is not reset, which is one reason an engine must not be reused for another
  // response.
  std::atomic<int> passed_{kWithinBounds};
};

std::shared_ptr<Execution::State> NewState(const platform::context::Context& ctx,
                                           std::shared_ptr<const OperationContext> op,
                                           const Bindings& bindings,
                                           const ExecuteOptions& options) {
  auto st = std::make_shared<Execution::State>();
  // The context needs op before the next line moves it away.
  st->ctx = WithOperationContext(ctx, op);
  st->op = std::move(op);
  st->bindings = &bindings;
  st->options = options;
  return st;
}

}  // namespace

Execution Execute(const platform::context::Context& ctx, std::shared_ptr<const OperationContext> op,
                  const Bindings& bindings, const std::any& root_value,
                  const ExecuteOptions& options) {
  Execution ex;
  const language::OperationType kind = op->operation->operation;
  const type::NamedType* root = op->schema->RootType(kind);
  // Returning before a state is made leaves HasNext false and NextDeferred empty. The same holds
  // for a missing root type.
  if (kind == language::OperationType::kSubscription) {
    ex.initial.errors.push_back(GraphQLError{
        "subscriptions are executed per event (ExecuteSubscriptionEvent)", {}, {}, {}});
    return ex;
  }
  if (!root) {
    ex.initial.errors.push_back(
        GraphQLError{fmt::format("Schema is not configured to execute {} operation.",
                                 language::OperationTypeName(kind)),
                     {op->operation->loc},
                     {},
                     {}});
    return ex;
  }
  ex.state = NewState(ctx, op, bindings, options);
  // A mutation resolves its deferred fields along with the others, so its response comes in one
  // piece.
  ex.state->defer_enabled = options.defer && kind == language::OperationType::kQuery;
  Engine engine(*ex.state);
  FieldList fields = CollectFields(*op, root, op->operation->selection_set);
  Errors errors;
  Completed c = engine.ExecuteFields(*root, fields, FieldValue::Object(root_value), Path{}, 0,
                                     errors, kind == language::OperationType::kMutation);
  ex.initial.data = std::move(c.value);
  ex.initial.errors = std::move(errors);
  if (std::optional<GraphQLError> bound = engine.BoundPassed()) {
    // A response past its bound is only partly built, so its data and the errors gathered so far
    // give way to the one error.
    ex.initial.data = nullptr;
    ex.initial.errors = {std::move(*bound)};
  }
  {
    platform::concurrency::MutexLock lock(ex.state->mu);
    // With null data there is nothing for deferred parts to be merged into. This also clears
    // groups that were queued before a bound was passed.
    if (ex.initial.data.is_null()) ex.state->pending.clear();
    if (!ex.state->pending.empty()) ex.initial.has_next = true;
  }
  return ex;
}

bool Execution::HasNext() const {
  if (!state) return false;
  platform::concurrency::MutexLock lock(state->mu);
  return !state->pending.empty();
}

// Takes the oldest group off the queue and runs it like an ordinary object. Running it may queue
// further groups, which later calls deliver, so callers repeat until HasNext is false or nullopt
// comes back.
std::optional<Response> Execution::NextDeferred() {
  if (!state) return std::nullopt;
  Group group;
  {
    platform::concurrency::MutexLock lock(state->mu);
    if (state->pending.empty()) return std::nullopt;
    // Moved out under the lock but run without it, since ExecuteFields takes the same mutex.
    group = std::move(state->pending.front());
    state->pending.pop_front();
  }
  Engine engine(*state);
  Errors errors;
  uint64_t seq_start = 0;
  {
    platform::concurrency::MutexLock lock(state->mu);
    seq_start = state->next_seq;
  }
  Completed c = engine.ExecuteFields(*group.type, group.fields, group.parent, group.path,
                                     group.depth, errors, false);
  Response r;
  r.data = std::move(c.value);
  r.errors = std::move(errors);
  if (std::optional<GraphQLError> bound = engine.BoundPassed()) {
    r.data = nullptr;
    r.errors = {std::move(*bound)};
    // Groups registered while this one was resolved would deliver into nothing.
    platform::concurrency::MutexLock lock(state->mu);
    auto& q = state->pending;
    // Groups queued before this run belong to parts already delivered and stay.
    q.erase(std::remove_if(q.begin(), q.end(), [&](const Group& g) { return g.seq >= seq_start; }),
            q.end());
  }
  r.label = group.label;
  r.path = group.path;
  // HasNext locks the mutex itself, so it has to come after the scopes above have released it.
  r.has_next = HasNext();
  return r;
}

// Gives an empty list when the schema has no subscription type.
FieldList SubscriptionRootFields(const OperationContext& op) {
  const type::NamedType* root = op.schema->SubscriptionType();
  if (!root) return {};
  return CollectFields(op, root, op.operation->selection_set);
}

Response ExecuteSubscriptionEvent(const platform::context::Context& ctx,
                                  std::shared_ptr<const OperationContext> op,
                                  const Bindings& bindings, const FieldValue& event,
                                  const ExecuteOptions& options) {
  Response r;
  const type::NamedType* root = op->schema->SubscriptionType();
  if (!root) {
    r.errors.push_back(GraphQLError{"Schema is not configured to execute subscription operation.",
                                    {op->operation->loc},
                                    {},
                                    {}});
    return r;
  }
  // The state lasts for this one event. Its defer_enabled stays false, so no groups are queued
  // that nobody would collect.
  auto st = NewState(ctx, op, bindings, options);
  Engine engine(*st);
  Errors errors;
  FieldList fields = CollectFields(*op, root, op->operation->selection_set);
  Completed c = engine.CompleteRootEvent(*root, fields, event, errors);
  r.data = std::move(c.value);
  r.errors = std::move(errors);
  if (std::optional<GraphQLError> bound = engine.BoundPassed()) {
    r.data = nullptr;
    r.errors = {std::move(*bound)};
  }
  return r;
}

}  // namespace platform::graphql::execution
