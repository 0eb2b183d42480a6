// Decoding of argument and input-object values into the bound types.
//
// The runtime hands each field its arguments already coerced against the schema (variables
// replaced, schema defaults applied); decoding turns them into typed values. Every converter
// places its error before passing it on: an error that already carries a response path keeps it,
// any other becomes a GraphQL error at the current path (the field's response path, the argument
// name, then the input field names and list positions entered). Only the first failure, in
// decoding order, is reported.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/graphql/language/error.h"
#include "server/graph/generated/resolvers.h"

namespace server::graph::generated {

using nlohmann::json;
namespace language = platform::graphql::language;

class Decoder {
 public:
  Decoder(const Context& ctx, ResolverRoot& resolvers, language::Path path)
      : ctx_(ctx), resolvers_(resolvers), path_(std::move(path)) {}

  const Context& ctx() const { return ctx_; }
  ResolverRoot& resolvers() const { return resolvers_; }
  const language::Path& path() const { return path_; }

  // Runs convert at the current path and places a plain error there.
  template <typename F>
  auto Convert(F&& convert) -> decltype(convert()) {
    try {
      return convert();
    } catch (const language::RequestError&) {
      throw;
    } catch (const platform::errors::Error& e) {
      throw language::RequestError(language::GraphQLError{e.Text(), {}, path_, nullptr});
    }
  }

  // Runs convert with segment appended to the path.
  template <typename F>
  auto At(language::PathSegment segment, F&& convert) -> decltype(convert()) {
    path_.push_back(std::move(segment));
    struct Pop {
      language::Path& path;
      ~Pop() { path.pop_back(); }
    } pop{path_};
    return Convert(std::forward<F>(convert));
  }

 private:
  Context ctx_;
  ResolverRoot& resolvers_;
  language::Path path_;
};

// Decodes one argument: absent from `arguments` gives `empty` without running the converter;
// otherwise the converter runs under the argument's name. Given mutable arguments (Json is json),
// the converter may take values out of them.
template <typename T, typename Json, typename F>
T DecodeArgument(Decoder& d, Json& arguments, std::string_view name, F&& convert, T empty = T{}) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return empty;
  return d.At(std::string(name), [&] { return convert(*it); });
}

// Built-in scalars (non-null forms).
std::string DecodeString(const json& v);
std::string DecodeID(const json& v);
int64_t DecodeInt(const json& v);
double DecodeFloat(const json& v);
bool DecodeBoolean(const json& v);
// Program scalars and the enum.
model::Time DecodeTime(const json& v);
model::SortDirection DecodeSortDirection(const json& v);

// Nullable form of a converter: null gives nullopt.
template <typename F>
auto Nullable(const json& v, F&& convert) -> std::optional<decltype(convert(v))> {
  if (v.is_null()) return std::nullopt;
  return convert(v);
}

// Non-null list: a null gives an empty list and a single value a list of that one value; elements
// are decoded in order under their positions.
template <typename Json, typename F>
auto DecodeList(Decoder& d, Json& v, F&& convert_element)
    -> std::vector<decltype(convert_element(v))> {
  std::vector<decltype(convert_element(v))> out;
  if (v.is_null()) return out;
  if (!v.is_array()) {
    out.push_back(d.At(0, [&] { return convert_element(v); }));
    return out;
  }
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out.push_back(d.At(static_cast<int>(i), [&] { return convert_element(v[i]); }));
  }
  return out;
}

// Nullable list: null gives an absent list.
template <typename F>
auto DecodeOptionalList(Decoder& d, const json& v, F&& convert_element)
    -> std::optional<std::vector<decltype(convert_element(v))>> {
  if (v.is_null()) return std::nullopt;
  return DecodeList(d, v, std::forward<F>(convert_element));
}

// The fifteen input objects.
std::shared_ptr<model::AddressInput> DecodeAddressInput(Decoder& d, const json& v);
dispatcher::RemoveConnectionBanMeta DecodeConnectionBanMetaInput(Decoder& d, const json& v);
dispatcher::DisassembleEdge DecodeDisassembleEdgeInput(Decoder& d, const json& v);
dispatcher::DisassembleInput DecodeDisassembleInput(Decoder& d, const json& v);
dispatcher::DisassembleMeta DecodeDisassembleMeta(Decoder& d, const json& v);
dispatcher::EntityByRecordInput DecodeEntityByRecordInput(Decoder& d, const json& v);
dispatcher::EntityInput DecodeEntityInput(Decoder& d, const json& v);
std::shared_ptr<model::FilterCondition> DecodeFilterCondition(Decoder& d, const json& v);
// A record input in the JSON form the core takes (model::SubmitInput), made of v itself: v is
// checked and changed in place and then moved out.
json DecodeRecordInput(Decoder& d, json& v);
dispatcher::RemoveConnectionBanInput DecodeRemoveConnectionBanInput(Decoder& d, const json& v);
model::SearchInput DecodeSearchInput(Decoder& d, const json& v);
std::shared_ptr<model::SearchParams> DecodeSearchParams(Decoder& d, const json& v);
std::shared_ptr<model::SortCriteria> DecodeSortCriteria(Decoder& d, const json& v);
// The records are moved out of v.
model::SubmitInput DecodeSubmitInput(Decoder& d, json& v);
model::SubmitWithPreviewInput DecodeSubmitWithPreviewInput(Decoder& d, json& v);

}  // namespace server::graph::generated
