/*
 * Closes the resources one by one and holds only the newest error, so if the first and third fail,
 * the third's is thrown.
 */
#include "core/pkg/client/closerregistry.h"

#include <optional>

#include "platform/errors/errors.h"

namespace core::client {

void CloserRegistry::Close() {
  std::optional<platform::errors::Error> last;
  for (const auto& c : closers_) {
    try {
      c->Close();
    } catch (...) {
      last = platform::errors::FromCurrentException();
    }
  }
  if (last) throw *last;
}

}  // namespace core::client
