// The call stack of a point in the program, captured cheaply and symbolised only when printed.
// The one place that captures stacks: errors record where they were made with it, and guards
// record where they caught a fault (fault.h).
#pragma once

#include <string>
#include <vector>

namespace platform::errors {

// Invariant: holds the return addresses of the captured frames, innermost first; empty when
// nothing was captured.
class StackTrace {
 public:
  StackTrace() = default;

  // The stack of the function that calls Capture, leaving out its skip innermost frames as well.
  static StackTrace Capture(int skip = 0);

  bool empty() const { return frames_.empty(); }
  // One text per frame, innermost first ("?" for a frame that cannot be named).
  std::vector<std::string> Symbols() const;

 private:
  std::vector<void*> frames_;
};

}  // namespace platform::errors
