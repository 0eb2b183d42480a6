/*
 * Holds the two sentinel errors, each created on first use and then shared, and recognises a lack
 * of room by the text of a write failure, wrapping such an error around the out-of-space sentinel.
 */
#include "core/pkg/client/storedamage.h"

#include <string>

namespace core::client {

const platform::errors::Error& StoreDamaged() {
  static const platform::errors::Error kSentinel("store is damaged");
  return kSentinel;
}

const platform::errors::Error& StoreOutOfSpace() {
  static const platform::errors::Error kSentinel("store is out of space");
  return kSentinel;
}

platform::errors::Error ClassifyOutOfSpace(const platform::errors::Error& error) {
  // Already classified: returning it as it is keeps the prefix from being added twice.
  if (IsStoreOutOfSpace(error)) return error;
  const std::string text = error.Text();
  if (text.find("no space left on device") == std::string::npos &&
      text.find("No space left on device") == std::string::npos &&
      text.find("disk quota exceeded") == std::string::npos) {
    return error;
  }
  return platform::errors::Wrapf(StoreOutOfSpace(), "the store is out of space: {}", text);
}

}  // namespace core::client
