// Which web origins may talk to the server. The server holds personal data and has no
// authentication, so only pages served from this machine (or opened from a file) may upgrade a
// WebSocket or read answers across origins.
#pragma once

#include <string_view>

namespace server::transport {

// True when origin is absent, empty or "null"; when it parses as a URL whose scheme is "file"
// (any case) or whose host is empty; or when its host, without port and IPv6 brackets, is exactly
// "localhost", "127.0.0.1" or "::1". False for text that does not parse as a URL.
bool IsLocalOrigin(std::string_view origin);

}  // namespace server::transport
