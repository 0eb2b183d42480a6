// Sets (or, with a null value, unsets) an environment variable for the life of the guard and
// restores what was there before. Tests only: the environment is the process's, so tests that use
// it must not run the code under test on other threads meanwhile.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace platform::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;  // the value before, if the variable was set
};

}  // namespace platform::testing
