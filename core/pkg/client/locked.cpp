/*
 * Builds the error for a lock conflict, with the entity ID attached as a property, and turns a
 * conflict met where no lock is taken into a broken-invariant error.
 */
#include "core/pkg/client/locked.h"

#include "core/pkg/e/e.h"

namespace core::client {

platform::errors::Error LockConflict::AsError() const {
  // Without a known holder the text says only "probably locked".
  platform::errors::Error err =
      holder.empty() ? e::Locked().Newf("entity {} is probably locked", entity_id)
                     : e::Locked().Newf("entity {} is already locked ({})", entity_id, holder);
  return platform::errors::WithProperty(err, e::EntityID(), entity_id);
}

void ThrowUnexpectedConflict(const LockConflict& conflict) {
  throw e::BrokenInvariant("a step that locks nothing met a lock conflict: " +
                           conflict.AsError().Text());
}

}  // namespace core::client
