/*
 * Builds a key of kind and text for each element and keeps the element only if the key is new to a
 * set made afresh for each call.
 */
#include "ozt/transformer/arrayop/unique/unique.h"

#include <string>
#include <unordered_set>

#include "platform/text/text.h"

namespace ozt::transformer::arrayop::unique {

using Json = platform::json::Json;

namespace {

// Signed and unsigned integers share a letter, so how an integer is stored does not make it
// distinct.
char KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return 'n';
    case Json::value_t::boolean:
      return 'b';
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return 'i';
    case Json::value_t::number_float:
      return 'f';
    case Json::value_t::string:
      return 's';
    case Json::value_t::array:
      return 'l';
    default:
      return 'o';
  }
}

}  // namespace

std::function<Json(const Json& list)> NewOperation(const config::Attributes& /*attributes*/) {
  return [](const Json& list) {
    Json result = Json::array();
    std::unordered_set<std::string> seen;  // kind letter followed by the text form
    for (const Json& element : list) {
      // The insertion reports true only for a new key: [1, "1", 1] gives i1, s1 and i1 again, so
      // the last element is dropped.
      if (seen.insert(KindOf(element) + platform::text::FormatValue(element)).second) {
        result.push_back(element);
      }
    }
    return result;
  };
}

}  // namespace ozt::transformer::arrayop::unique
