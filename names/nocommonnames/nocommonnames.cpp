#include "names/nocommonnames/nocommonnames.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "names/names.h"

namespace names::nocommonnames {
namespace {

// Simple (one code point to one) lower-case mapping; bytes that are not UTF-8 stay as they are.
std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    UChar32 lower = u_tolower(c);
    char buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, lower);
    out.append(buffer, n);
  }
  return out;
}

}  // namespace

Operation NewOperation(std::string_view preset, int64_t top_n) {
  std::vector<std::string> top = NewCommonPreset(preset).Top(top_n);
  auto names = std::make_shared<const std::unordered_set<std::string>>(top.begin(), top.end());
  return [names](std::string_view value) -> std::string {
    return names->contains(ToLower(value)) ? std::string() : std::string(value);
  };
}

}  // namespace names::nocommonnames
