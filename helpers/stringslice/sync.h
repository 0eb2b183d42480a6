// A list of texts that many tasks may append to and read at once.
#pragma once

#include <initializer_list>
#include <shared_mutex>
#include <string>
#include <vector>

namespace helpers::stringslice {

// Appends keep their order; AsSlice returns a snapshot that later appends do not change.
class Synchronized {
 public:
  Synchronized() = default;
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

  void Add(std::initializer_list<std::string> values);
  void Add(const std::vector<std::string>& values);
  std::vector<std::string> AsSlice() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::string> internal_;  // in the order added
};

}  // namespace helpers::stringslice
