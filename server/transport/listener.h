// The listening socket of a server: accepts connections and hands each to an HttpSession,
// entered in the connection table (or refused with 503 when the table has no room). When
// accepting fails (most often for lack of file descriptors) the failure is logged once and
// accepting resumes after a short pause, so that the listener does not spin while connections
// hold every descriptor.
//
// Threads: Listen is called before any I/O thread runs; the accept handlers run one after
// another on the I/O threads (one accept is outstanding at a time); Close runs on an I/O thread
// as well; Release once no I/O thread runs. No lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "server/transport/beast.h"

namespace server::transport {

class ServerState;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(std::shared_ptr<ServerState> state);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens on the state's host and port. Throws an Error naming the address when
  // that fails.
  void Listen();
  // The port listened on (after Listen).
  uint16_t Port() const { return port_; }
  // Starts the accept loop.
  void Accept();
  // Stops accepting.
  void Close();
  // Lets go of the socket and the timer before the I/O context they belong to ends.
  void Release();

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket);

  const std::shared_ptr<ServerState> state_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> backoff_;  // the pause after a failed accept
  bool failing_ = false;                      // the last accept failed (its failure is logged once)
  uint16_t port_ = 0;
};

}  // namespace server::transport
