// HTTP requests and answers of the cloud services, and the one function that sends them. Only
// transport.cpp sees the HTTP library; everything above works on these plain values.
//
// A request names its scheme and host; its path is already URI-encoded as it goes on the wire,
// while query names and values are raw and encoded when the request is sent or signed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"

namespace aws_wrapper::wire {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string scheme = "https";  // "http" or "https"
  std::string host;              // host name, with ":port" when the port is not the scheme's own
  std::string path = "/";        // URI-encoded
  Pairs query;                   // raw names and values
  Pairs headers;                 // names as given; compared without regard to case
  std::string body;

  // The header's value, or empty when absent.
  std::string Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
  // Path and encoded query, as in the request line.
  std::string Target() const;
  // Scheme, host and target: the request's full address.
  std::string Url() const;
};

struct HttpResponse {
  int status = 0;
  Pairs headers;  // names lower-cased
  std::string body;

  std::string Header(std::string_view name) const;
};

struct SendOptions {
  size_t max_body = 16 << 20;  // larger answers fail
  std::chrono::milliseconds timeout{
      30'000};  // whole exchange; the context's deadline also bounds it
};

// Sends one request on a new connection (TLS for https, peer certificate and host name checked)
// and reads the whole answer. Throws an Error naming the host for network failures, time-outs and
// answers over the size limit; the context's end stops the exchange with the context's error.
// Statuses are not judged here.
HttpResponse Send(const platform::context::Context& ctx, const HttpRequest& request,
                  const SendOptions& options = {});

}  // namespace aws_wrapper::wire
