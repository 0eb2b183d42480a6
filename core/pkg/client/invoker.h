// A call of an outside function. This system configures none.
#pragma once

#include <string>

#include "platform/json/json.h"

namespace core::client {

class Invoker {
 public:
  virtual ~Invoker() = default;
  virtual platform::json::Json Invoke(const platform::json::Json& payload) = 0;
  virtual void InvokeAsync(const platform::json::Json& payload) = 0;
};

}  // namespace core::client
