// The entity-lock conflict error shared by every entity repository.
#pragma once

#include <string>

#include "platform/errors/errors.h"

namespace core::client {

// e.Locked "entity {} is already locked ({})" with e.EntityID set to id.
platform::errors::Error LockedError(const std::string& id, const std::string& holder);

}  // namespace core::client
