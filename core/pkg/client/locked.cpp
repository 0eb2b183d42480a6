#include "core/pkg/client/locked.h"

#include "core/pkg/e/e.h"

namespace core::client {

platform::errors::Error LockedError(const std::string& id, const std::string& holder) {
  return platform::errors::WithProperty(
      e::Locked().Newf("entity {} is already locked ({})", id, holder), e::EntityID(), id);
}

}  // namespace core::client
