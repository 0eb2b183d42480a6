// What the package's tests share: a deadline for a test's calls and the matching engine over the
// package's small rule configuration (testdata/rules.json, read from the working directory).
#pragma once

#include <chrono>
#include <fstream>
#include <memory>

#include "ozt/engine.h"
#include "platform/context/context.h"

namespace server::cmd::local::testing {

// A context that ends after timeout, so a stuck call fails the test instead of hanging it.
inline platform::context::Context Ctx(std::chrono::seconds timeout) {
  return platform::context::WithTimeout(platform::context::Context::Background(), timeout).first;
}

// The engine over testdata/rules.json, built once and shared by every test.
inline std::shared_ptr<const ozt::Engine> Engine() {
  static const std::shared_ptr<const ozt::Engine> kEngine = [] {
    std::ifstream in("testdata/rules.json");
    return std::shared_ptr<const ozt::Engine>(
        ozt::NewEngine(platform::context::Context::Background(), in));
  }();
  return kEngine;
}

}  // namespace server::cmd::local::testing
