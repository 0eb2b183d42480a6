// A list of texts that many tasks may append to and read at once.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/concurrency/mutex.h"

namespace helpers::stringslice {

// Appends keep their order; AsSlice returns a snapshot that later appends do not change.
class Synchronized {
 public:
  Synchronized() = default;
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

  void Add(std::initializer_list<std::string> values) EXCLUDES(mutex_);
  void Add(const std::vector<std::string>& values) EXCLUDES(mutex_);
  std::vector<std::string> AsSlice() const EXCLUDES(mutex_);

 private:
  mutable platform::concurrency::SharedMutex mutex_;
  std::vector<std::string> internal_ GUARDED_BY(mutex_);  // in the order added
};

}  // namespace helpers::stringslice
