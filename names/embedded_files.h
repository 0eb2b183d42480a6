// The files compiled into the program, addressed by their slash-separated paths relative to the
// names directory ("presets/common/US_CITY.csv"). The data lives as long as the program.
#pragma once

#include <span>
#include <string_view>

namespace names::internal {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// Defined in a source generated at build time from the files under names/presets.
std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace names::internal
