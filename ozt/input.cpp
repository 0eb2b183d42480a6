/*
 * Writes a value into the data of a wrapped input at a dot path, going down one object per segment
 * and creating those that are missing.
 */
#include "ozt/input.h"

#include <vector>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt {

using platform::errors::Errorf;

void ModifiableInput::Modify(std::string_view path, Json value) {
  Json* data = input_.MutableData();
  if (data == nullptr) {
    throw Errorf("input {} cannot be modified", input_.ID());
  }
  if (!data->is_object()) {
    throw Errorf("expected a map[string]any, got {}", platform::text::TypeName(*data));
  }
  std::vector<std::string_view> segments;
  // A path without a dot gives one segment; "" and "a." both yield an empty one, refused below
  // before anything is written.
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::string_view segment : segments) {
    if (segment.empty()) throw Errorf("empty path segment");
  }
  Json* node = data;
  // Stops before the last segment, which names the member to set: "a.b.c" ends in object b.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string key(segments[i]);
    auto it = node->find(key);
    if (it == node->end()) {
      node = &((*node)[key] = Json::object());
    } else if (it->is_object()) {
      node = &*it;
    } else {
      // Below a newly created object everything is missing, so a conflict can only come before the
      // first creation and leaves the data unchanged.
      throw Errorf("target path conflict: key '{}' is not a map", key);
    }
  }
  (*node)[std::string(segments.back())] = std::move(value);
}

}  // namespace ozt
