/*
 * Forwards to the platform's text helpers and fixes two choices: strings keep their HTML
 * characters, and non-finite floats yield no text.
 */
#include "server/graph/generated/scalars.h"

#include <cmath>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace server::graph::generated {

void AppendQuoted(std::string& out, std::string_view text) {
  platform::json::AppendQuoted(out, text, {.escape_html = false});
}

std::optional<std::string> FormatFloat(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return platform::text::FormatFloat(value);
}

}  // namespace server::graph::generated
