/*
 * Reads the text once, at creation, so a bad attribute fails there and not on a call.
 */
#include "ozt/transformer/generate/static/static.h"

#include <string>

namespace ozt::transformer::generate::static_ {

std::function<platform::json::Json()> NewStrategy(const config::Attributes& attributes) {
  return [value = attributes.String("value")] { return platform::json::Json(value); };
}

}  // namespace ozt::transformer::generate::static_
