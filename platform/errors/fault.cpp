#include "platform/errors/fault.h"

#include "platform/errors/stack.h"

namespace platform::errors {

Fault::Fault(std::exception_ptr caught) : Fault(std::move(caught), 1) {}

Fault Fault::Current() { return Fault(std::current_exception(), 1); }

Fault::Fault(std::exception_ptr caught, int skip) : what_("unknown fault") {
  // The one place that sorts a caught fault by its type.
  if (caught) {
    try {
      std::rethrow_exception(std::move(caught));
    } catch (const Error& e) {
      what_ = e.Text();
      detail_ = e.DetailedText();
    } catch (const std::exception& e) {
      what_ = e.what();
    } catch (...) {
      // Neither an Error nor a standard exception: nothing more to say than "unknown fault".
    }
  }
  if (detail_.empty()) detail_ = what_;
  // Leaves out this constructor and the public one that called it.
  for (const std::string& frame : StackTrace::Capture(skip + 1).Symbols()) {
    if (!stack_.empty()) stack_ += '\n';
    stack_ += frame;
  }
}

std::string Fault::Report() const { return detail_ + "\n\n" + stack_ + "\n"; }

Error Fault::ToError(const ErrorType& type) const {
  return type.Newf("recovering from panic: {}, stack: {}", what_, stack_);
}

}  // namespace platform::errors
