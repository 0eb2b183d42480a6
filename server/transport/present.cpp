#include "server/transport/present.h"

#include <fmt/format.h>
#include <unistd.h>

namespace server::transport {
namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02x}", u);
    }
  }
}

}  // namespace

std::string ErrorText(const GraphQLError& error) {
  std::string out = "input";
  if (!error.locations.empty()) {
    out += fmt::format(":{}:{}", error.locations.front().line, error.locations.front().column);
  }
  out += ": ";
  if (!error.path.empty()) {
    AppendEscaped(out, error.PathString());
    out += ' ';
  }
  AppendEscaped(out, error.message);
  return out;
}

GraphQLError PresentError(const GraphQLError& error,
                          const std::function<void(std::string_view)>& out) {
  std::string line = "error: " + ErrorText(error) + "\n";
  if (out) {
    out(line);
  } else {
    // One write call per line, so lines of concurrent requests never interleave.
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  return error;
}

}  // namespace server::transport
