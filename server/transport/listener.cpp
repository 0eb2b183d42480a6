/*
 * Opens the server's listening socket and keeps one accept outstanding on it: OnAccept handles
 * each outcome and calls Accept again, at once after a connection or through a timer after an
 * error. Listen must succeed first, since it creates the acceptor and timer that the other methods
 * dereference unchecked. Pending handlers keep the listener alive through shared_from_this, so a
 * shared_ptr must own it before Accept.
 */
#include "server/transport/listener.h"

#include <chrono>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/transport/http_session.h"
#include "server/transport/server_state.h"

namespace server::transport {

namespace {

// How long the listener waits before accepting again after accepting failed.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

}  // namespace

Listener::Listener(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}

void Listener::Listen() {
  const Options& options = state_->options;
  beast::error_code ec;
  net::ip::address address = net::ip::make_address(options.host, ec);
  if (ec) {
    throw platform::errors::Errorf("listen tcp {}:{}: invalid address: {}", options.host,
                                   options.port, ec.message());
  }
  tcp::endpoint endpoint(address, options.port);
  acceptor_.emplace(*state_->ioc);
  // Reads ec by reference, so it reports the step that just failed; throwing skips the later
  // steps.
  auto fail = [&](std::string_view what) {
    throw platform::errors::Errorf("listen tcp {}:{}: {}: {}", options.host, options.port, what,
                                   ec.message());
  };
  if (acceptor_->open(endpoint.protocol(), ec)) fail("open");
  if (acceptor_->set_option(net::socket_base::reuse_address(true), ec)) fail("set option");
  if (acceptor_->bind(endpoint, ec)) fail("bind");
  if (acceptor_->listen(net::socket_base::max_listen_connections, ec)) fail("listen");
  // Read back from the socket because the system picks the port when options.port is 0.
  port_ = acceptor_->local_endpoint(ec).port();
  backoff_.emplace(*state_->ioc);
}

void Listener::Accept() {
  // A strand per connection serializes its handlers while other connections run in parallel.
  acceptor_->async_accept(net::make_strand(*state_->ioc),
                          [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                            self->OnAccept(ec, std::move(socket));
                          });
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  // An accept may have succeeded just before Close ran, so ec alone does not reveal the stop.
  if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    if (!failing_) {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("error", ec.message())
          .Msg("accepting connections failed; trying again shortly");
    }
    failing_ = true;
    backoff_->expires_after(kAcceptBackoff);
    backoff_->async_wait([self = shared_from_this()](beast::error_code e) {
      // Likewise, a wait that expired before the cancel arrives without an error.
      if (!e && self->acceptor_->is_open()) self->Accept();
    });
    return;
  }
  failing_ = false;
  auto session = std::make_shared<HttpSession>(std::move(socket), state_);
  std::optional<ConnectionTable::Id> id = state_->connections->Admit(session);
  if (!id) {
    session->Refuse();
  } else {
    session->Run(*id);
  }
  Accept();
}

void Listener::Close() {
  beast::error_code ec;
  acceptor_->close(ec);
  backoff_->cancel();
}

// Leaves both optionals empty, so Accept and Close must not be called afterwards.
void Listener::Release() {
  backoff_.reset();
  acceptor_.reset();
}

}  // namespace server::transport
