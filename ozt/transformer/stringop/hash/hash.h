// The string operation that replaces a text by a digest of its UTF-8 bytes, in lower-case
// hexadecimal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"

namespace ozt::transformer::stringop::hash {

// Reads "fn" (required): "md5", "sha1" or "sha256" (32, 40 or 64 hexadecimal characters); any
// other value fails with "invalid hash function: {}".
std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes);

}  // namespace ozt::transformer::stringop::hash
