// The query and mutation root fields: argument decoding, the privilege hook, the resolver call.
#include <typeinfo>

#include "server/graph/generated/bind.h"

namespace server::graph::generated {
namespace {

// The privilege a root field names with @hasPrivilege in the schema, or nullptr when it names
// none.
const std::string* PrivilegeOf(const FieldCall& c) {
  const auto* directive = c.definition.FindDirective("hasPrivilege");
  if (directive == nullptr) return nullptr;
  for (const auto& arg : directive->arguments) {
    if (arg.name.value == "privilege") return &arg.value.text;
  }
  return nullptr;
}

// Runs the resolver call behind the privilege hook and checks what the hook answers.
template <typename T, typename Call>
FieldValue Privileged(const DirectiveRoot& directives, const FieldCall& c, Call call) {
  NextStep next = [&call](const Context& ctx) -> std::any { return std::any(Ref<T>(call(ctx))); };
  const std::string* privilege = PrivilegeOf(c);
  if (privilege == nullptr) return Object(std::any_cast<Ref<T>>(next(c.ctx)));
  if (!directives.HasPrivilege) {
    throw platform::errors::Error("directive hasPrivilege is not implemented");
  }
  std::any result = directives.HasPrivilege(c.ctx, nullptr, next, *privilege);
  if (!result.has_value()) throw platform::errors::Error("must not be null");
  if (result.type() != typeid(Ref<T>)) {
    throw platform::errors::Errorf(
        "unexpected type {} from middleware/directive chain, should be {}",
        TypeNameOf(result.type()), TypeNameOf(typeid(Ref<T>)));
  }
  return Object(std::any_cast<Ref<T>>(std::move(result)));
}

// Binds a root field whose one argument `input` is decoded by decode (which may take values out
// of the call's arguments) and handed to op. The decoded input is handed over, not copied: a
// privilege hook that calls its next step a second time gets a fault.
template <typename Result, typename Decode, typename Op>
void BindInputRoot(BindContext& bc, const char* type, const char* field, Decode decode, Op op) {
  std::shared_ptr<ResolverRoot> root = bc.root;
  DirectiveRoot directives = bc.directives;
  bc.bindings.Bind(type, field, [root, directives, decode, op](const FieldCall& c) {
    Decoder d(c.ctx, *root, c.path);
    using Input = decltype(decode(d, c.arguments));
    Input input =
        DecodeArgument<Input>(d, c.arguments, "input", [&](json& v) { return decode(d, v); });
    bool taken = false;
    return Privileged<Result>(directives, c, [&](const Context& ctx) {
      if (taken) {
        throw execution::Fault().New("the input of a field was asked for a second time");
      }
      taken = true;
      return op(*root, ctx, std::move(input));
    });
  });
}

}  // namespace

void BindRoots(BindContext& bc) {
  BindInputRoot<model::SearchOutput>(
      bc, "Query", "search", DecodeSearchInput,
      [](ResolverRoot& r, const Context& ctx, model::SearchInput in) {
        return r.Query().Search(ctx, std::move(in));
      });
  BindInputRoot<model::EntityOutput>(
      bc, "Query", "entity", DecodeEntityInput,
      [](ResolverRoot& r, const Context& ctx, dispatcher::EntityInput in) {
        return r.Query().Entity(ctx, std::move(in));
      });
  BindInputRoot<model::EntityOutput>(
      bc, "Query", "entityByRecord", DecodeEntityByRecordInput,
      [](ResolverRoot& r, const Context& ctx, dispatcher::EntityByRecordInput in) {
        return r.Query().EntityByRecord(ctx, std::move(in));
      });
  {
    std::shared_ptr<ResolverRoot> root = bc.root;
    DirectiveRoot directives = bc.directives;
    bc.bindings.Bind("Query", "metrics", [root, directives](const FieldCall& c) {
      return Privileged<model::Metrics>(
          directives, c, [&](const Context& ctx) { return root->Query().Metrics(ctx); });
    });
  }

  BindInputRoot<dispatcher::SubmitOutput>(
      bc, "Mutation", "submit", DecodeSubmitInput,
      [](ResolverRoot& r, const Context& ctx, model::SubmitInput in) {
        return r.Mutation().Submit(ctx, std::move(in));
      });
  BindInputRoot<model::SubmitWithPreviewOutput>(
      bc, "Mutation", "submitWithPreview", DecodeSubmitWithPreviewInput,
      [](ResolverRoot& r, const Context& ctx, model::SubmitWithPreviewInput in) {
        return r.Mutation().SubmitWithPreview(ctx, std::move(in));
      });
  BindInputRoot<dispatcher::DisassembleOutput>(
      bc, "Mutation", "disassemble", DecodeDisassembleInput,
      [](ResolverRoot& r, const Context& ctx, dispatcher::DisassembleInput in) {
        return r.Mutation().Disassemble(ctx, std::move(in));
      });
  BindInputRoot<model::RemoveConnectionBanOutput>(
      bc, "Mutation", "removeConnectionBan", DecodeRemoveConnectionBanInput,
      [](ResolverRoot& r, const Context& ctx, dispatcher::RemoveConnectionBanInput in) {
        return r.Mutation().RemoveConnectionBan(ctx, std::move(in));
      });
}

}  // namespace server::graph::generated
