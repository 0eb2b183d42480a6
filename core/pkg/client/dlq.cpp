/*
 * Turns two environment variables into either a no-op stream or an error, so a queue request fails
 * when the stream is made, not at the first dead letter.
 */
#include "core/pkg/client/dlq.h"

#include <cstdlib>
#include <string>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace core::client {

namespace {

// Unset and empty both read as "", since building a string from getenv's null is undefined
// behaviour.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::shared_ptr<Stream> NewDLQStreamFromEnv() {
  const std::string queue = Env("DEAD_LETTER_QUEUE");
  const std::string provider = Env("DLQ_STREAM_PROVIDER");
  // NONE does not cancel a queue name: NONE with queue "dlq" still reaches the throw.
  if (queue.empty() && (provider.empty() || provider == "NONE")) {
    return std::make_shared<NoopStream>();
  }
  throw platform::errors::Errorf(
      "dead-letter queue requested (DLQ_STREAM_PROVIDER={}, DEAD_LETTER_QUEUE={}), but this "
      "server has no message-queue client: unset both variables or set DLQ_STREAM_PROVIDER to "
      "NONE",
      platform::json::Json(provider).dump(), platform::json::Json(queue).dump());
}

}  // namespace core::client
