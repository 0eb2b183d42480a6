#include "server/transport/refusal_log.h"

#include "platform/log/log.h"

namespace server::transport {

bool RefusalLog::Note(Kind kind, std::string_view message, size_t limit) {
  size_t refused = 0;
  {
    platform::concurrency::MutexLock lock(mu_);
    PerKind& k = kinds_[static_cast<size_t>(kind)];
    ++k.refused;
    const auto now = std::chrono::steady_clock::now();
    if (k.last != std::chrono::steady_clock::time_point{} && now - k.last < interval_) {
      return false;
    }
    k.last = now;
    refused = k.refused;
    k.refused = 0;
  }
  platform::log::Event(platform::log::Level::kWarn)
      .Field("limit", limit)
      .Field("refused", refused)
      .Msg(message);
  return true;
}

}  // namespace server::transport
