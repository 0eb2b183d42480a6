// What the package's tests share: a background context and an engine built from a configuration
// document.
#pragma once

#include <memory>
#include <sstream>

#include "ozt/engine.h"
#include "platform/context/context.h"

namespace ozt {

inline platform::context::Context Bg() { return platform::context::Context::Background(); }

inline std::unique_ptr<Engine> Build(const Json& document) {
  std::istringstream in(document.dump());
  return NewEngine(Bg(), in);
}

}  // namespace ozt
