/*
 * Appends under the exclusive lock and copies out under the shared one, so readers do not block
 * each other.
 */
#include "helpers/stringslice/sync.h"

namespace helpers::stringslice {

void Synchronized::Add(std::initializer_list<std::string> values) {
  platform::concurrency::WriterLock lock(mutex_);
  internal_.insert(internal_.end(), values.begin(), values.end());
}

void Synchronized::Add(const std::vector<std::string>& values) {
  platform::concurrency::WriterLock lock(mutex_);
  internal_.insert(internal_.end(), values.begin(), values.end());
}

std::vector<std::string> Synchronized::AsSlice() const {
  platform::concurrency::ReaderLock lock(mutex_);
  // The copy is finished before the lock is released, so the caller's list is independent of later
  // appends.
  return internal_;
}

}  // namespace helpers::stringslice
