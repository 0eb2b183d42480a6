// Which web pages and which host names may talk to the server. The server holds personal data and
// has no authentication, so only pages served from this machine (or opened from a file) may send
// it requests from a browser, and a request must name the server by an allowed host name (a page
// whose own name was made to resolve to this machine, as DNS rebinding does, names it otherwise).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server::transport {

// True when origin is absent or empty (no browser page sent it); when it parses as a URL whose
// scheme is "file" (any case) or whose host is empty; or when its host, without port and IPv6
// brackets, is exactly "localhost", "127.0.0.1" or "::1". False for "null" (the origin of a
// sandboxed or opaque page, which any site can make) and for text that does not parse as a URL.
bool IsLocalOrigin(std::string_view origin);

// True when the address text is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool IsLoopbackAddress(std::string_view address);

// The Host header values a request may carry. Names compare without regard to case; the port is
// never looked at. A server listening on a loopback address answers only to "localhost",
// "127.0.0.1" and "[::1]". One listening more widely also answers to any IP address literal and
// to the extra names given.
class AllowedHosts {
 public:
  AllowedHosts(std::string_view listen_address, std::vector<std::string> extra_names);

  bool Allows(std::string_view host_header) const;

 private:
  bool wide_;                       // listening on more than the loopback interface
  std::vector<std::string> names_;  // lower case, without port
};

// The extra host names of a comma-separated list (blanks around names ignored, empty ones
// dropped, lower-cased).
std::vector<std::string> ParseHostNames(std::string_view list);

}  // namespace server::transport
