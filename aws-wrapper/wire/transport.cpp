// The only translation unit that includes the HTTP and TLS library.
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

#include "aws-wrapper/wire/http.h"
#include "platform/errors/errors.h"

namespace aws_wrapper::wire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using platform::errors::Errorf;

// 65536 bytes; an answer with a longer header makes the read step fail.
constexpr size_t kMaxHeaderBytes = 64 << 10;

// One TLS configuration for the process: the system's trusted roots, peers always checked.
asio::ssl::context& TlsContext() {
  // Built once on first use, which the language makes thread-safe, and never deleted, so it stays
  // usable while other static objects are destroyed at exit.
  static asio::ssl::context* context = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *context;
}

struct Target {
  std::string name;
  std::string port;
};

// Splits host and port, with the scheme's usual port as default. A colon counts as the port
// separator only behind a closing bracket, so "[::1]" keeps port 443 under TLS while "[::1]:8080"
// gives "::1" and "8080".
Target SplitHost(const std::string& host, bool tls) {
  Target target{host, tls ? "443" : "80"};
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    target.name = host.substr(0, colon);
    target.port = host.substr(colon + 1);
  }
  // The resolver and the TLS name check take an IPv6 address without its brackets.
  if (target.name.size() > 1 && target.name.front() == '[') {
    target.name = target.name.substr(1, target.name.size() - 2);
  }
  return target;
}

// Runs the exchange step by step on a private event loop: every step is asynchronous so that the
// stream's timer bounds it, and cancelling the context stops the loop.
class Exchange {
 public:
  Exchange(const platform::context::Context& ctx, const HttpRequest& request,
           const SendOptions& options)
      : ctx_(ctx), request_(request), options_(options) {
    // The earlier of the timeout and the context's deadline wins: with 30 seconds allowed and 5
    // left in the context, the limit is 5 seconds away.
    auto limit = platform::context::Clock::now() + options.timeout;
    if (auto deadline = ctx.Deadline(); deadline && *deadline < limit) limit = *deadline;
    // The stream's timer runs on the steady clock, so the remaining time is carried over rather
    // than the time point itself.
    deadline_ = std::chrono::steady_clock::now() + (limit - platform::context::Clock::now());
  }

  HttpResponse Run() {
    // Cancelling makes run() return early; Check then finds the context done and throws its error.
    // The subscription is a local, so it ends before ioc_ does.
    platform::context::Subscription stop = ctx_.OnCancel([this] { ioc_.stop(); });
    bool tls = request_.scheme == "https";
    Target target = SplitHost(request_.host, tls);
    tcp::resolver resolver(ioc_);
    tcp::resolver::results_type endpoints;
    Step([&](auto done) { resolver.async_resolve(target.name, target.port, done); },
         [&](const tcp::resolver::results_type& r) { endpoints = r; }, "resolving");
    if (tls) {
      beast::ssl_stream<beast::tcp_stream> stream(ioc_, TlsContext());
      // The server name has to be set before the handshake, as a server with several certificates
      // picks one by it.
      if (!SSL_set_tlsext_host_name(stream.native_handle(), target.name.c_str())) {
        throw Errorf("request to {} failed: cannot set the TLS server name", request_.host);
      }
      // Checks that the certificate belongs to this host; verify_peer alone only proves that a
      // trusted root issued it.
      stream.set_verify_callback(asio::ssl::host_name_verification(target.name));
      // One absolute expiry, set once, covers connecting, handshake, sending and reading together;
      // a slow step leaves less time for the next.
      beast::get_lowest_layer(stream).expires_at(deadline_);
      Step([&](auto done) { beast::get_lowest_layer(stream).async_connect(endpoints, done); },
           [](const auto&) {}, "connecting");
      Step([&](auto done) { stream.async_handshake(asio::ssl::stream_base::client, done); },
           "TLS handshake");
      return Transfer(stream);
    }
    beast::tcp_stream stream(ioc_);
    stream.expires_at(deadline_);
    Step([&](auto done) { stream.async_connect(endpoints, done); }, [](const auto&) {},
         "connecting");
    return Transfer(stream);
  }

 private:
  // Shared by the plain and the TLS stream, which must already be connected and, for TLS, past the
  // handshake.
  template <typename Stream>
  HttpResponse Transfer(Stream& stream) {
    http::request<http::string_body> req{http::string_to_verb(request_.method), request_.Target(),
                                         11};
    // The library matches method names by exact case, so "get" ends here too.
    if (req.method() == http::verb::unknown) {
      throw Errorf("request to {} failed: unknown method {}", request_.host, request_.method);
    }
    // set() replaces an earlier field of the same name, so a repeated header goes out once, with
    // its last value.
    for (const auto& [name, value] : request_.headers) req.set(name, value);
    if (request_.Header("host").empty()) req.set(http::field::host, request_.host);
    // Each exchange has its own connection, so the server is told not to keep it open. This
    // replaces any connection header of the caller.
    req.set(http::field::connection, "close");
    req.body() = request_.body;
    // Derives the length header from the body, so the body must be assigned first.
    req.prepare_payload();
    Step([&](auto done) { http::async_write(stream, req, done); }, [](size_t) {}, "sending");

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    // The parser stops an oversized answer while reading, before all of it is held in memory;
    // Check turns that error into the size message.
    parser.body_limit(options_.max_body);
    Step([&](auto done) { http::async_read(stream, buffer, parser, done); }, [](size_t) {},
         "reading the answer");
    auto& res = parser.get();
    if (res.body().size() > options_.max_body) {
      throw Errorf("request to {} failed: the answer is larger than the limit of {} bytes",
                   request_.host, options_.max_body);
    }
    HttpResponse response;
    // The plain number also keeps status codes the library has no name for.
    response.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      response.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    response.body = std::move(res.body());
    return response;
  }

  // Starts one asynchronous operation and runs the loop until it completes.
  template <typename Start, typename OnResult>
  void Step(Start start, OnResult on_result, const char* what) {
    ctx_.ThrowIfDone();
    std::optional<beast::error_code> outcome;
    start([&](beast::error_code ec, auto result) {
      outcome = ec;
      if (!ec) on_result(result);
    });
    // A loop that has run out of work stays stopped, and run() would return at once without this
    // restart.
    ioc_.restart();
    ioc_.run();
    Check(outcome, what);
  }

  // For operations whose handler receives only an error code, such as the handshake.
  template <typename Start>
  void Step(Start start, const char* what) {
    ctx_.ThrowIfDone();
    std::optional<beast::error_code> outcome;
    start([&](beast::error_code ec) { outcome = ec; });
    ioc_.restart();
    ioc_.run();
    Check(outcome, what);
  }

  // The context is asked first, so a cancelled exchange reports the context's error rather than a
  // side effect of it. An empty outcome means the loop stopped before the handler ran.
  void Check(const std::optional<beast::error_code>& outcome, const char* what) {
    ctx_.ThrowIfDone();
    if (!outcome) throw Errorf("request to {} failed while {}: stopped", request_.host, what);
    const beast::error_code& ec = *outcome;
    if (!ec) return;
    if (ec == beast::error::timeout) {
      throw Errorf("request to {} failed while {}: timed out", request_.host, what);
    }
    if (ec == http::error::body_limit) {
      throw Errorf("request to {} failed: the answer is larger than the limit of {} bytes",
                   request_.host, options_.max_body);
    }
    throw Errorf("request to {} failed while {}: {}", request_.host, what, ec.message());
  }

  // References only: the caller's objects must outlive the exchange. Send ensures this by running
  // it within one expression.
  const platform::context::Context& ctx_;
  const HttpRequest& request_;
  const SendOptions& options_;
  asio::io_context ioc_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

HttpResponse Send(const platform::context::Context& ctx, const HttpRequest& request,
                  const SendOptions& options) {
  return Exchange(ctx, request, options).Run();
}

}  // namespace aws_wrapper::wire
