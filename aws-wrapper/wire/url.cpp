/*
 * Encodes and decodes percent escapes and splits endpoint addresses. UriEncode serves both the
 * request line and the signed text, so a change to its character set changes both.
 */
#include "aws-wrapper/wire/url.h"

#include <cctype>

#include "platform/errors/errors.h"

namespace aws_wrapper::wire {

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are taken as unsigned for isalnum and the shifts; UTF-8 text is encoded byte by byte, so
  // C3 A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UriDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape such as "%4" or "%G1" is copied unchanged. Decoded output
    // isn't read again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Endpoint ParseEndpoint(std::string_view url) {
  Endpoint endpoint;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) endpoint.scheme = std::string(url.substr(0, sep));
  // Without "://" the scheme stays empty and fails here, so sep is valid below.
  if (endpoint.scheme != "http" && endpoint.scheme != "https") {
    throw platform::errors::Error(
        "invalid endpoint: expected an http or https address with a host");
  }
  std::string_view rest = url.substr(sep + 3);
  size_t slash = rest.find('/');
  endpoint.host = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) endpoint.base = std::string(rest.substr(slash));
  while (!endpoint.base.empty() && endpoint.base.back() == '/') endpoint.base.pop_back();
  if (endpoint.host.empty() || endpoint.host.find_first_of("@?# ") != std::string::npos) {
    throw platform::errors::Error(
        "invalid endpoint: expected an http or https address with a host");
  }
  return endpoint;
}

}  // namespace aws_wrapper::wire
