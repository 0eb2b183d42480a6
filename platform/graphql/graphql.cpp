/*
 * Reads request JSON under a nesting bound and turns a request into an operation ready to execute.
 * Both Prepare overloads run one template, which checks the depth of the variables, takes the
 * document from the cache or parses and validates it, then prepares the operation. The first stage
 * that fails fills the errors and ends the run. Preparation turns RequestError into returned data,
 * while ParseRequestJson lets it out to its caller.
 */
#include "platform/graphql/graphql.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

namespace platform::graphql {
namespace {

using nlohmann::ordered_json;

// Unrelated to the library's exceptions, so ParseRequestJson can tell the depth stop from
// malformed text.
struct TooDeep {};

std::string DepthMessage(std::string_view what, int max_depth) {
  return fmt::format("{} more than {} levels of arrays and objects.", what, max_depth);
}

// Whether value nests more than max_depth arrays and objects; an explicit stack, no recursion.
bool NestsDeeper(const ordered_json& value, int max_depth) {
  std::vector<std::pair<const ordered_json*, int>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    // A scalar takes up no level: inside the deepest permitted array its depth is max_depth + 1,
    // and it still passes.
    if (!v->is_structured()) continue;
    if (depth > max_depth) return true;
    for (const ordered_json& member : *v) stack.emplace_back(&member, depth + 1);
  }
  return false;
}

}  // namespace

ordered_json ParseRequestJson(std::string_view text, int max_depth) {
  // The parser itself keeps its own stack; the callback stops it at the first array or object
  // beyond the bound, before that value is built.
  ordered_json::parser_callback_t bound = [max_depth](int depth, ordered_json::parse_event_t event,
                                                      ordered_json&) {
    // depth counts the containers already open. With max_depth 100 the hundredth level arrives as
    // 99 and passes, the next as 100 and throws.
    if ((event == ordered_json::parse_event_t::object_start ||
         event == ordered_json::parse_event_t::array_start) &&
        depth >= max_depth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return ordered_json::parse(text.begin(), text.end(), bound);
  } catch (const TooDeep&) {
    throw language::RequestError(
        language::GraphQLError{DepthMessage("Request JSON nests", max_depth), {}, {}, {}});
  } catch (const ordered_json::exception& e) {
    std::string what = e.what();
    // Cuts the library's bracketed tag, as in "[json.exception.parse_error.101] ", and leaves the
    // readable rest.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    throw language::RequestError(
        language::GraphQLError{"Request JSON is malformed: " + what, {}, {}, {}});
  }
}

namespace {

// Req is Request (its variables are taken) or a const one (copied).
template <typename Req>
Prepared PrepareRequest(const type::Schema& schema, Req& request, const Limits& limits,
                        DocumentCache* documents) {
  Prepared out;
  if (NestsDeeper(request.variables, limits.max_variables_depth)) {
    out.errors.push_back(language::GraphQLError{
        DepthMessage("Variables nest", limits.max_variables_depth), {}, {}, {}});
    return out;
  }
  std::shared_ptr<const language::Document> document =
      documents ? documents->Find(request.query) : nullptr;
  if (!document) {
    auto parsed = std::make_shared<language::Document>();
    try {
      *parsed = language::Parse(request.query, limits.parse);
    } catch (const language::RequestError& e) {
      out.errors = e.Errors();
      return out;
    }
    out.errors = validation::Validate(schema, *parsed, limits.validate);
    if (!out.errors.empty()) return out;
    document = std::move(parsed);
    // Only a document without errors gets here, so a later hit can skip both parsing and
    // validation.
    if (documents) documents->Add(request.query, document);
  }
  try {
    // request is an lvalue for either Req, so the cast decides whether the variables are copied or
    // taken.
    auto op = std::make_shared<execution::OperationContext>(execution::PrepareOperation(
        schema, *document, request.operation_name,
        std::conditional_t<std::is_const_v<Req>, const ordered_json&, ordered_json&&>(
            request.variables)));
    // PrepareOperation got the document by reference; without a cache this is its only owner after
    // the return.
    op->keep_alive = document;
    out.operation = std::move(op);
  } catch (const language::RequestError& e) {
    out.errors = e.Errors();
  }
  return out;
}

}  // namespace

Prepared Prepare(const type::Schema& schema, const Request& request, const Limits& limits,
                 DocumentCache* documents) {
  return PrepareRequest(schema, request, limits, documents);
}

Prepared Prepare(const type::Schema& schema, Request&& request, const Limits& limits,
                 DocumentCache* documents) {
  // A named rvalue reference is an lvalue, so Req is deduced as a non-const Request here.
  return PrepareRequest(schema, request, limits, documents);
}

}  // namespace platform::graphql
