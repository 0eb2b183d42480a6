// The sign that a store was found damaged (a checksum that does not match, say): retrying the
// work cannot help, and new work would only meet the damage again.
#pragma once

#include "platform/errors/errors.h"

namespace core::client {

// The sentinel a repository wraps its damage errors around.
const platform::errors::Error& StoreDamaged();

// True when error, or a cause in its chain, is the sentinel.
inline bool IsStoreDamaged(const platform::errors::Error& error) {
  return platform::errors::Is(error, StoreDamaged());
}

}  // namespace core::client
