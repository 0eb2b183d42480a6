#include <fmt/format.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "names/embedded_files.h"
#include "names/names.h"
#include "platform/errors/errors.h"

namespace names {
namespace {

// Lexical clean-up of a slash-separated path: "." and empty elements go, ".." removes the element
// before it (or stays at the start of a relative path).
std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> elements;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  cleaned += fmt::format("{}", fmt::join(elements, "/"));
  return cleaned.empty() ? "." : cleaned;
}

// The contents of an embedded file; throws the not-found error naming the path.
std::string_view OpenEmbedded(std::string_view path) {
  std::string cleaned = CleanPath(path);
  for (const internal::EmbeddedFile& file : internal::EmbeddedFiles()) {
    if (file.path == cleaned) return file.data;
  }
  throw platform::errors::Errorf("open {}: file does not exist", cleaned);
}

}  // namespace

Canonical NewCanonicalPreset(std::string_view preset) {
  std::istringstream in{std::string(OpenEmbedded(fmt::format("presets/canonical/{}.txt", preset)))};
  return NewCanonical(in);
}

FullForms NewFullFormsPreset(std::string_view preset) {
  std::istringstream in{std::string(OpenEmbedded(fmt::format("presets/canonical/{}.txt", preset)))};
  return NewFullForms(in);
}

Common NewCommonPreset(std::string_view preset) {
  std::istringstream in{std::string(OpenEmbedded(fmt::format("presets/common/{}.csv", preset)))};
  return NewCommon(in);
}

}  // namespace names
