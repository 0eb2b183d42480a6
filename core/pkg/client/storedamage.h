// The signs that a store cannot take more work: found damaged (a checksum that does not match,
// say), where retrying cannot help and new work would only meet the damage again; or out of space
// (the database or an entity file could not be written for lack of room), where nothing more can
// be stored until room is made.
#pragma once

#include "platform/errors/errors.h"

namespace core::client {

// The sentinel a repository wraps its damage errors around.
const platform::errors::Error& StoreDamaged();

// True when error, or a cause in its chain, is the sentinel.
inline bool IsStoreDamaged(const platform::errors::Error& error) {
  return platform::errors::Is(error, StoreDamaged());
}

// The sentinel a repository wraps its out-of-space errors around.
const platform::errors::Error& StoreOutOfSpace();

inline bool IsStoreOutOfSpace(const platform::errors::Error& error) {
  return platform::errors::Is(error, StoreOutOfSpace());
}

// error as "the store is out of space: <its text>" wrapping the sentinel when the system refused
// the write for lack of room (its text names "no space left on device" or "disk quota
// exceeded"); error unchanged otherwise.
platform::errors::Error ClassifyOutOfSpace(const platform::errors::Error& error);

}  // namespace core::client
