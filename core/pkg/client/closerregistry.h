// Resources to close when one operation's work ends.
//
// Not locked: the tasks of one operation add to it one at a time. Close closes every resource in
// the order added, continues after failures and rethrows the last failure; the list is kept, so a
// second Close closes the same resources again.
#pragma once

#include <memory>
#include <vector>

#include "platform/io/io.h"

namespace core::client {

class CloserRegistry {
 public:
  void Add(std::shared_ptr<platform::io::Closer> closer) { closers_.push_back(std::move(closer)); }
  void Close();

 private:
  std::vector<std::shared_ptr<platform::io::Closer>> closers_;  // in the order added
};

}  // namespace core::client
