/*
 * Reads the attributes once into a closure that owns them, which keeps found values as JSON for a
 * single path and turns them into joined text otherwise.
 */
#include "ozt/transformer/arrayop/extract/extract.h"

#include <string>
#include <vector>

#include "ozt/transformer/field/field.h"
#include "platform/text/text.h"

namespace ozt::transformer::arrayop::extract {

using Json = platform::json::Json;

std::function<Json(const Json& list)> NewOperation(const config::Attributes& attributes) {
  std::vector<std::string> paths = attributes.StringSlice("paths");
  if (paths.size() == 1) {
    return [path = paths[0]](const Json& list) {
      Json result = Json::array();
      for (const Json& element : list) {
        Json found = field::Clean(field::Extract(element, path), false);
        if (!found.is_null()) result.push_back(std::move(found));
      }
      return result;
    };
  }
  // Read only here, so a configuration with one path needs no separator.
  std::string separator = attributes.String("separator");
  return [paths = std::move(paths), separator = std::move(separator)](const Json& list) {
    Json result = Json::array();
    for (const Json& element : list) {
      std::string joined;
      bool any = false;
      for (size_t i = 0; i < paths.size(); ++i) {
        // The separator goes in before the null check, so a missing value keeps its place: a,
        // nothing and c with separator "-" give "a--c".
        if (i > 0) joined += separator;
        Json found = field::Clean(field::Extract(element, paths[i]), false);
        if (found.is_null()) continue;
        // Needed because joined can hold bare separators when nothing was found, so its being
        // non-empty proves nothing.
        any = true;
        joined += platform::text::FormatValue(found);
      }
      if (any) result.push_back(std::move(joined));
    }
    return result;
  };
}

}  // namespace ozt::transformer::arrayop::extract
