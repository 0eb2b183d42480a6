/*
 * Builds /graphql answers without holding any connection state: callers make a response, often
 * around an error body, then add CORS headers and the keep-alive choice before writing it.
 */
#include "server/transport/http_answer.h"

#include "server/transport/operation.h"
#include "server/transport/origin.h"

namespace server::transport {

bool IsJSONContentType(std::string_view value) {
  // Without a ';', find returns npos and substr keeps the whole value; "Application/JSON ;
  // charset=utf-8" is cut and trimmed to "Application/JSON", which matches.
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return beast::iequals(beast::string_view(media.data(), media.size()), "application/json");
}

std::string ErrorBody(std::string_view message) {
  return Operation::ErrorResponse({GraphQLError{std::string(message), {}, {}, nullptr}});
}

void SetCORS(HttpResponse& res, const HttpRequest& req) {
  // Set even when no origin is echoed, since the answer depends on Origin and a cache must not
  // reuse it for another one.
  res.set(http::field::vary, "Origin");
  auto origin = req.find(http::field::origin);
  if (origin != req.end() && !origin->value().empty() && IsLocalOrigin(SV(origin->value()))) {
    res.set(http::field::access_control_allow_origin, origin->value());
  }
  res.set(http::field::access_control_allow_methods, "POST, OPTIONS");
  res.set(http::field::access_control_allow_headers, "Content-Type");
}

std::shared_ptr<HttpResponse> MakeResponse(http::status status, unsigned version, std::string body,
                                           std::string_view content_type) {
  auto res = std::make_shared<HttpResponse>(status, version);
  res->set(http::field::server, "zembrio");
  if (!content_type.empty())
    res->set(http::field::content_type,
             beast::string_view(content_type.data(), content_type.size()));
  res->body() = std::move(body);
  // Derives Content-Length from the body, so it must come after the body is set.
  res->prepare_payload();
  return res;
}

}  // namespace server::transport
