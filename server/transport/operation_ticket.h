// What names one run of a WebSocket operation: the id the client gave it and the generation the
// connection's registry gave it when it started. A client may use an id again once the
// operation under it has ended for it (it stopped the operation, or heard of its end), while the
// earlier operation's task may still be finishing: that task ends, and speaks for, its own
// generation only, never the operation that now runs under the same id.
#pragma once

#include <cstdint>
#include <string>

namespace server::transport {

struct OperationTicket {
  std::string id;
  uint64_t generation = 0;  // unique among the operations of one connection
};

}  // namespace server::transport
