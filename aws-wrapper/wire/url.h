// Address helpers: the URI encoding that signing and requests share, and endpoint addresses.
#pragma once

#include <string>
#include <string_view>

namespace aws_wrapper::wire {

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~ (and "/" when keep_slash), upper-case hex.
std::string UriEncode(std::string_view text, bool keep_slash = false);

// Reads "%XX" escapes back; "+" stays as it is.
std::string UriDecode(std::string_view text);

// "scheme://host[:port][/base]" of an endpoint override. host holds ":port" when given; base is
// the path without a trailing "/" (usually empty).
struct Endpoint {
  std::string scheme;
  std::string host;
  std::string base;
};

// Throws an Error for anything but an http or https address with a host.
Endpoint ParseEndpoint(std::string_view url);

}  // namespace aws_wrapper::wire
