// The log's lines (structured and plain, each with its line break) captured while the guard
// lives, in the order written; standard error gets them again once it is gone. Tests only: one
// guard at a time, as the log has one output.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/log/log.h"

namespace platform::testing {

class LogLines {
 public:
  LogLines() {
    log::SetOutput([this](std::string_view line) {
      concurrency::MutexLock lock(mu_);
      lines_.emplace_back(line);
      logged_.SignalAll();
    });
  }
  ~LogLines() { log::SetOutput(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> Lines() EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    return lines_;
  }
  // Waits until line has been written.
  void Await(const std::string& line) EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    while (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) logged_.Wait(mu_);
  }

 private:
  concurrency::Mutex mu_;
  concurrency::CondVar logged_;  // signalled at every line
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace platform::testing
