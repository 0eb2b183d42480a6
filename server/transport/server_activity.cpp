/*
 * Admits work by counting it and lets a stop drain what was admitted. BeginStop sets stopping_ and
 * collects the sockets under one lock, so a socket is either in its list or refused by AddSocket.
 * AwaitIdle and AwaitSocketsClosed then wait for End and RemoveSocket to bring the counts down.
 */
#include "server/transport/server_activity.h"

#include <utility>

namespace server::transport {

using platform::concurrency::MutexLock;

namespace {

// How often the waits of a stop look at their context again (its end signals nothing here).
constexpr std::chrono::milliseconds kStopPoll{20};

}  // namespace

bool ServerActivity::Begin(bool ws_operation, size_t connection_ops) {
  MutexLock lock(mu_);
  if (stopping_) return false;
  if (ws_operation) {
    if (ws_operations_ >= max_operations_) return false;
    // With max_operations_ 10, reserve_ 2 and reserve_below_ 3, the ninth operation is refused to
    // a connection running 3 others and admitted to one running 2. The subtraction cannot wrap, as
    // the constructor caps reserve_ at max_operations_.
    if (ws_operations_ >= max_operations_ - reserve_ && connection_ops >= reserve_below_) {
      return false;
    }
    ++ws_operations_;
  }
  ++busy_;
  return true;
}

void ServerActivity::End(bool ws_operation) {
  MutexLock lock(mu_);
  if (ws_operation) --ws_operations_;
  if (--busy_ == 0) idle_.SignalAll();
}

std::shared_ptr<OperationSlot> OperationSlot::Take(std::shared_ptr<ServerActivity> activity,
                                                   size_t connection_ops) {
  if (!activity->Begin(/*ws_operation=*/true, connection_ops)) return nullptr;
  // Built only after Begin succeeded, because the destructor always calls End.
  return std::shared_ptr<OperationSlot>(new OperationSlot(std::move(activity)));
}

OperationSlot::~OperationSlot() { activity_->End(/*ws_operation=*/true); }

bool ServerActivity::AddSocket(WsSession* session, std::weak_ptr<WsSession> weak) {
  MutexLock lock(mu_);
  if (stopping_) return false;
  sockets_[session] = std::move(weak);
  return true;
}

void ServerActivity::RemoveSocket(WsSession* session) {
  MutexLock lock(mu_);
  sockets_.erase(session);
}

std::optional<std::vector<std::shared_ptr<WsSession>>> ServerActivity::BeginStop() {
  MutexLock lock(mu_);
  if (stopping_) return std::nullopt;
  stopping_ = true;
  std::vector<std::shared_ptr<WsSession>> open;
  for (auto& [ptr, weak] : sockets_) {
    // A session whose last owner has gone may still be in the map; lock() gives null for it and it
    // is skipped.
    if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  return open;
}

ServerActivity::Running ServerActivity::AwaitIdle(const platform::context::Context& ctx) {
  MutexLock lock(mu_);
  while (busy_ > 0 && !ctx.Done()) idle_.WaitFor(mu_, kStopPoll);
  return {.requests = busy_ - ws_operations_, .ws_operations = ws_operations_};
}

void ServerActivity::AwaitSocketsClosed(const platform::context::Context& ctx,
                                        std::chrono::steady_clock::duration grace) {
  MutexLock lock(mu_);
  const auto until = std::chrono::steady_clock::now() + grace;
  // RemoveSocket does not signal idle_, so an emptied map is noticed at the next poll.
  while (!sockets_.empty() && !ctx.Done() && std::chrono::steady_clock::now() < until) {
    idle_.WaitFor(mu_, kStopPoll);
  }
}

}  // namespace server::transport
