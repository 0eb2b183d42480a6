/*
 * Loads a preset's leading names into a set once and returns a function that looks up each value's
 * lower-case form in it.
 */
#include "names/nocommonnames/nocommonnames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "names/names.h"
#include "platform/text/text.h"

namespace names::nocommonnames {
namespace {}  // namespace

Operation NewOperation(std::string_view preset, int64_t top_n) {
  std::vector<std::string> top = NewCommonPreset(preset).Top(top_n);
  // Copies of the returned function share this one immutable set.
  auto names = std::make_shared<const std::unordered_set<std::string>>(top.begin(), top.end());
  return [names](std::string_view value) -> std::string {
    return names->contains(platform::text::ToLower(value)) ? std::string() : std::string(value);
  };
}

}  // namespace names::nocommonnames
