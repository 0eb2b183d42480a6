// The pieces of the HTTP answers of /graphql: responses, their CORS headers and error bodies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/transport/beast.h"

namespace server::transport {

// True for an "application/json" media type, parameters and letter case aside.
bool IsJSONContentType(std::string_view value);

// A GraphQL response holding only the error message and null data.
std::string ErrorBody(std::string_view message);

// The CORS headers of a /graphql answer: the origin echoed only when it is local.
void SetCORS(HttpResponse& res, const HttpRequest& req);

// A prepared response naming this server; no content type when content_type is empty.
std::shared_ptr<HttpResponse> MakeResponse(http::status status, unsigned version, std::string body,
                                           std::string_view content_type);

}  // namespace server::transport
