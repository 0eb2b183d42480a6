// The length and a 64-bit hash of an entity file header's text, by which a reader recognises the
// header a writer of this process wrote. Compared within one process only; never stored.
// Header-only and free of other dependencies, so that state kept beside an entity can hold one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace core::entio {

struct HeaderDigest {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const HeaderDigest&) const = default;
};

inline HeaderDigest HeaderDigestOf(std::string_view header_json) {
  return HeaderDigest{.size = header_json.size(),
                      .hash = std::hash<std::string_view>()(header_json)};
}

}  // namespace core::entio
