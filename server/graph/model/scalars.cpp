/*
 * Writes the two map scalars through one shared helper, which copies the map into a JSON object
 * and serializes it with HTML escaping on.
 */
#include "server/graph/model/scalars.h"

#include "platform/json/json.h"

namespace server::graph::model {
namespace {

std::string MarshalStringLists(const std::map<std::string, std::vector<std::string>>* map) {
  if (map == nullptr) return "null";
  // Starting from an object makes an empty map come out as {}, distinct from null.
  platform::json::Json obj = platform::json::Json::object();
  for (const auto& [key, list] : *map) obj[key] = list;
  return platform::json::Write(obj, platform::json::WriteOptions{.escape_html = true});
}

}  // namespace

std::string MarshalHits(const api::Hits* hits) { return MarshalStringLists(hits); }

std::string MarshalDuplicates(const api::Duplicates* duplicates) {
  return MarshalStringLists(duplicates);
}

}  // namespace server::graph::model
