#include "helpers/stringslice/sync.h"

#include <mutex>

namespace helpers::stringslice {

void Synchronized::Add(std::initializer_list<std::string> values) {
  std::unique_lock lock(mutex_);
  internal_.insert(internal_.end(), values.begin(), values.end());
}

void Synchronized::Add(const std::vector<std::string>& values) {
  std::unique_lock lock(mutex_);
  internal_.insert(internal_.end(), values.begin(), values.end());
}

std::vector<std::string> Synchronized::AsSlice() const {
  std::shared_lock lock(mutex_);
  return internal_;
}

}  // namespace helpers::stringslice
