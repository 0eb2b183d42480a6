/*
 * Implements header lookup and address building for plain HTTP values. Header search ignores ASCII
 * case and returns the first match; SetHeader overwrites that same entry or appends a new one.
 * Target() encodes the query with the UriEncode that signing also uses, so names and values go out
 * as they were signed.
 */
#include "aws-wrapper/wire/http.h"

#include <strings.h>

#include "aws-wrapper/wire/url.h"

namespace aws_wrapper::wire {
namespace {

std::string Find(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return "";
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const { return Find(headers, name); }

void HttpRequest::SetHeader(std::string name, std::string value) {
  for (auto& [key, current] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      current = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpRequest::Target() const {
  std::string target = path;
  for (size_t i = 0; i < query.size(); ++i) {
    // The first pair opens the query and later ones join it: a=1, b=2 gives "?a=1&b=2".
    target += i == 0 ? '?' : '&';
    target += UriEncode(query[i].first);
    target += '=';
    target += UriEncode(query[i].second);
  }
  return target;
}

std::string HttpRequest::Url() const { return scheme + "://" + host + Target(); }

std::string HttpResponse::Header(std::string_view name) const { return Find(headers, name); }

}  // namespace aws_wrapper::wire
