// The generate strategy "static": the text of "value" for every input.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

// "static" is a keyword, so the package's namespace carries a trailing underscore.
namespace ozt::transformer::generate::static_ {

// Attribute "value" (string, required).
std::function<platform::json::Json()> NewStrategy(const config::Attributes& attributes);

}  // namespace ozt::transformer::generate::static_
