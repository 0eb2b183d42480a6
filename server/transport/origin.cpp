/*
 * Decides whether an Origin or a Host header value names this machine or an allowed name, working
 * on the text alone without looking up any name. IsLocalOrigin takes the host out of a URL through
 * ParseURL, which drops IPv6 brackets. AllowedHosts uses HostWithoutPort, which keeps them, so the
 * two compare against differently written forms of ::1.
 */
#include "server/transport/origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace server::transport {
namespace {

// The first character must be a letter; digits, '+', '-' and '.' may follow. The casts matter
// because the ctype functions are undefined for negative char values.
bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// Checks that two hex digits follow each '%' but decodes nothing, so a host written with escapes
// never equals a plain name later.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
  }
  return true;
}

// True for empty text, so a missing port and a bare trailing colon both pass. The size of the
// number is not checked.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // without port and brackets
};

// The parts of a URL that the origin rule needs; nullopt when the text is no URL.
std::optional<ParsedURL> ParseURL(std::string_view text) {
  for (char c : text) {
    // Refuses control characters, space and DEL. Without the cast, bytes from 0x80 up would be
    // negative where char is signed and be refused too.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return std::nullopt;
  }
  ParsedURL url;
  std::string_view rest = text;
  size_t colon = text.find(':');
  size_t slash = text.find_first_of("/?#");
  // A colon ends a scheme only when it comes before any '/', '?' or '#'; in "a/b:c" it belongs to
  // the path and the scheme stays empty.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (colon == 0) return std::nullopt;  // missing protocol scheme
    bool scheme_ok = true;
    for (size_t i = 0; i < colon; ++i) scheme_ok = scheme_ok && IsSchemeChar(text[i], i == 0);
    if (!scheme_ok) return std::nullopt;  // a first path segment holding a colon
    url.scheme = std::string(text.substr(0, colon));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rest = text.substr(colon + 1);
  }
  if (!ValidEscapes(rest)) return std::nullopt;
  if (rest.substr(0, 2) != "//") return url;  // no authority: empty host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Drops user information up to the last '@': the authority "localhost@other" has the host
  // "other", not "localhost".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // The colons inside brackets are not port separators: "[::1]:8080" gives host "::1" and port
  // "8080". After the bracket only a colon may follow.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!AllDigits(port)) return std::nullopt;
  // Unlike the scheme, the host keeps its case.
  url.host = std::string(host);
  return url;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of a Host header value without its port; IPv6 literals keep their brackets. Empty
// when the value is malformed.
std::string_view HostWithoutPort(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return {};
    host = value.substr(0, close + 1);
    std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (size_t c = value.find(':'); c != std::string_view::npos) {
    host = value.substr(0, c);
    port = value.substr(c + 1);
  }
  if (!AllDigits(port)) return {};
  return host;
}

bool IsAddressLiteral(std::string_view host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two results inet_pton writes here.
  unsigned char buf[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    return inet_pton(AF_INET6, inner.c_str(), buf) == 1;
  }
  return inet_pton(AF_INET, std::string(host).c_str(), buf) == 1;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  std::string text(address);
  unsigned char buf[16];
  // The bytes are in network order, so buf[0] is the first number of the dotted address.
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
  // Fifteen zero bytes and a final 1 are ::1 and nothing else.
  return std::all_of(buf, buf + 15, [](unsigned char b) { return b == 0; }) && buf[15] == 1;
}

AllowedHosts::AllowedHosts(std::string_view listen_address, std::vector<std::string> extra_names)
    : wide_(!IsLoopbackAddress(listen_address)), names_{"localhost", "127.0.0.1", "[::1]"} {
  if (!wide_) return;
  // Lower-cased because Allows lower-cases the header before comparing. A name given with a port
  // would never match, as Allows strips the port first.
  for (std::string& name : extra_names) names_.push_back(Lower(name));
}

bool AllowedHosts::Allows(std::string_view host_header) const {
  std::string host = Lower(HostWithoutPort(host_header));
  if (host.empty()) return false;
  if (std::find(names_.begin(), names_.end(), host) != names_.end()) return true;
  return wide_ && IsAddressLiteral(host);
}

std::vector<std::string> ParseHostNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  // After a trailing comma start equals the size, where substr still gives an empty part and the
  // loop ends. "a, ,B" yields "a" and "b".
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view part =
        list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) names.push_back(Lower(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

bool IsLocalOrigin(std::string_view origin) {
  if (origin.empty()) return true;
  // "null" is the origin of sandboxed frames and other opaque pages, which any site can make.
  if (origin == "null") return false;
  std::optional<ParsedURL> url = ParseURL(origin);
  if (!url) return false;
  if (url->scheme == "file" || url->host.empty()) return true;
  return url->host == "localhost" || url->host == "127.0.0.1" || url->host == "::1";
}

}  // namespace server::transport
