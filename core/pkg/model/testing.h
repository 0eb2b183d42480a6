// Test helper: an entity file's text without what differs from run to run, so that the files of two
// runs compare equal when they hold the same entity.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace core::model {

// Every line of the file re-written as compact JSON, without the header's creation and update
// times and each record's assembly time.
inline std::string WithoutTimes(std::string_view text) {
  std::string out;
  bool header = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    platform::json::Json line = platform::json::Parse(text.substr(start, end - start));
    if (header) {
      line.erase("createTimestamp");
      line.erase("updateTimestamp");
      header = false;
    } else if (line["meta"].is_object()) {
      line["meta"].erase("assembleTimestamp");
    }
    out += line.dump() + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace core::model
