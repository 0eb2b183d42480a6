// Test helper: the text of the error a call throws.
#pragma once

#include <functional>
#include <string>

#include "platform/errors/errors.h"

namespace platform::errors {

// The text of the platform::errors::Error that fn throws, or "<no error>" when it returns.
inline std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.Text();
  }
  return "<no error>";
}

}  // namespace platform::errors
