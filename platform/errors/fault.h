// Faults: exceptions that no caller expects, such as a broken invariant, a library's own
// exception, or an Error that escaped every handler meant for it. Expected outcomes are values and
// failures are Errors that callers handle; a fault is caught only by the guard at the edge of a
// unit of work (a batch of events, a request, a resolver call), which turns it into an internal
// error with Fault. Fault records what the fault says and the stack of the guard that caught it;
// this is the one place where a guard captures a stack.
#pragma once

#include <exception>
#include <string>

#include "platform/errors/errors.h"

namespace platform::errors {

// Invariant: Detail starts with What; Stack is empty only when no frame could be read.
class Fault {
 public:
  // The fault that caught holds (null reads as an unknown fault), with the stack of the caller.
  explicit Fault(std::exception_ptr caught);
  // The exception being handled, with the stack of the caller; only inside a catch block.
  static Fault Current();

  // An Error's text, another exception's what(), or "unknown fault".
  const std::string& What() const { return what_; }
  // An Error's text followed by the stack where it was made; otherwise What().
  const std::string& Detail() const { return detail_; }
  // The stack of the guard that caught the fault, one frame a line, innermost first.
  const std::string& Stack() const { return stack_; }

  // What an operator reads: the detail, an empty line, then the stack and a line break.
  std::string Report() const;
  // The internal error of type that stands for the fault:
  // "recovering from panic: <what>, stack: <stack>".
  Error ToError(const ErrorType& type) const;

 private:
  Fault(std::exception_ptr caught, int skip);

  std::string what_;
  std::string detail_;
  std::string stack_;
};

}  // namespace platform::errors
