// A connection of the server as its connection table sees it.
#pragma once

namespace server::transport {

// A connection as the table sees it. Implemented by the HTTP and WebSocket sessions.
class Connection {
 public:
  virtual ~Connection() = default;
  // From any thread: closes the connection unless it has become busy meanwhile.
  virtual void CloseIfIdle() = 0;
};

}  // namespace server::transport
