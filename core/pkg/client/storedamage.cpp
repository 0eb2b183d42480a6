#include "core/pkg/client/storedamage.h"

namespace core::client {

const platform::errors::Error& StoreDamaged() {
  static const platform::errors::Error sentinel("store is damaged");
  return sentinel;
}

}  // namespace core::client
