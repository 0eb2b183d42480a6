/*
 * Turns a resolved response into its JSON text. EncodeResponse walks the data tree with a
 * DataWriter, which appends to one string and tracks the path of the value being written. When
 * that path is registered in JSONLeaves, the whole subtree goes to the platform JSON writer
 * instead. The walk can itself produce errors, so the data text is built first although the errors
 * come first in the output. The registry travels in the Context, and a mutex guards its set of
 * paths.
 */
#include "server/graph/generated/response.h"

#include <fmt/format.h>

#include <vector>

#include "platform/json/json.h"
#include "server/graph/generated/scalars.h"

namespace server::graph::generated {
void JSONLeaves::Add(platform::graphql::language::Path path) {
  platform::concurrency::MutexLock lock(mu_);
  paths_.insert(std::move(path));
}

bool JSONLeaves::Contains(const platform::graphql::language::Path& path) const {
  platform::concurrency::MutexLock lock(mu_);
  return paths_.count(path) > 0;
}

bool JSONLeaves::Empty() const {
  platform::concurrency::MutexLock lock(mu_);
  return paths_.empty();
}

namespace {
// Only the address of this constant matters: it is the context key that WithJSONLeaves and
// JSONLeavesOf share.
const char kJSONLeavesKey = 0;
}  // namespace

// The cast gives callers write access for Add; it is sound because WithJSONLeaves accepts only
// registries that are not const. The raw pointer does not own the registry, so it must not outlive
// the owners.
JSONLeaves* JSONLeavesOf(const platform::context::Context& ctx) {
  return const_cast<JSONLeaves*>(ctx.ValueAs<JSONLeaves>(&kJSONLeavesKey).get());
}

platform::context::Context WithJSONLeaves(const platform::context::Context& ctx,
                                          std::shared_ptr<JSONLeaves> leaves) {
  return ctx.WithValue(&kJSONLeavesKey, std::move(leaves));
}

namespace {

using LanguageError = platform::graphql::language::GraphQLError;
using platform::graphql::language::Path;

struct DataWriter {
  const JSONLeaves* json_leaves = nullptr;
  std::string out;
  std::vector<LanguageError> errors;
  Path path;

  void Write(const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    // Contains takes the lock for each value, hence the cheap tests first. A null is left to the
    // switch, which writes the same text for it anywhere.
    if (json_leaves != nullptr && !v.is_null() && json_leaves->Contains(path)) {
      // Converting to nlohmann::json sorts object keys, so {"r2":1,"r1":2} is written with r1
      // first. Returning here also means that paths below a registered one are not looked up.
      out += platform::json::Write(nlohmann::json(v),
                                   platform::json::WriteOptions{.escape_html = true});
      return;
    }
    switch (v.type()) {
      case T::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
          if (!first) out += ',';
          first = false;
          AppendQuoted(out, key);
          out += ':';
          // The whole recursion shares one path, so each push needs its pop; otherwise later
          // siblings would be looked up and reported under the wrong path.
          path.emplace_back(key);
          Write(item);
          path.pop_back();
        }
        out += '}';
        break;
      }
      case T::array: {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
          if (i > 0) out += ',';
          path.emplace_back(static_cast<int>(i));
          Write(v[i]);
          path.pop_back();
        }
        out += ']';
        break;
      }
      case T::string:
        AppendQuoted(out, v.get_ref<const std::string&>());
        break;
      case T::number_float: {
        std::optional<std::string> text = FormatFloat(v.get<double>());
        if (text) {
          out += *text;
        } else {
          // The error keeps its own copy of the path, which goes on changing as the walk
          // continues.
          errors.push_back({"cannot marshal infinite no NaN float values", {}, path, nullptr});
          out += "null";
        }
        break;
      }
      case T::number_integer:
        // The format_int temporary owns the buffer and lives until the end of the statement, long
        // enough for the append.
        out += fmt::format_int(v.get<int64_t>()).c_str();
        break;
      case T::number_unsigned:
        out += fmt::format_int(v.get<uint64_t>()).c_str();
        break;
      case T::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case T::null:
        out += "null";
        break;
      default:
        out += v.dump();
    }
  }
};

}  // namespace

std::string EncodeResponse(const Response& response,
                           const std::function<LanguageError(LanguageError)>& present) {
  // The shared text wins over everything else: data and errors are not read, and present is not
  // called.
  if (response.encoded != nullptr) return *response.encoded;
  DataWriter data;
  // Without JSON leaves (a mutation's answer, say) no value needs looking up.
  if (response.json_leaves != nullptr && !response.json_leaves->Empty()) {
    data.json_leaves = response.json_leaves.get();
  }
  // A deferred payload's data sits at the payload's path.
  if (response.path) data.path = *response.path;
  // Must run before the errors are collected, as it fills data.errors. With a payload path of
  // ["a",2], a non-finite float under "x" is reported at ["a",2,"x"].
  data.Write(response.data);

  std::vector<LanguageError> errors = response.errors;
  // Only errors found by the walk pass through present; those already in the response are copied
  // as they are.
  for (auto& e : data.errors) errors.push_back(present ? present(std::move(e)) : std::move(e));

  std::string out = "{";
  if (!errors.empty()) {
    out += "\"errors\":[";
    for (size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) out += ',';
      // The replace handler turns invalid UTF-8 in an error into U+FFFD, where the default handler
      // would throw and lose the response.
      out += errors[i].ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The trailing comma is correct because a data member follows in every case.
    out += "],";
  }
  out += "\"data\":";
  out += data.out;
  // A group deferred without a label has none: the member is left out, not written empty.
  if (response.label && !response.label->empty()) {
    out += ",\"label\":";
    AppendQuoted(out, *response.label);
  }
  if (response.path) {
    out += ",\"path\":[";
    for (size_t i = 0; i < response.path->size(); ++i) {
      if (i > 0) out += ',';
      const auto& seg = (*response.path)[i];
      if (const auto* key = std::get_if<std::string>(&seg)) {
        AppendQuoted(out, *key);
      } else {
        out += std::to_string(std::get<int>(seg));
      }
    }
    out += ']';
  }
  if (response.has_next) out += *response.has_next ? ",\"hasNext\":true" : ",\"hasNext\":false";
  out += '}';
  return out;
}

}  // namespace server::graph::generated
