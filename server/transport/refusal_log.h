// The log lines of requests refused for a bound of the whole server (answered 503): a flood of
// refusals must not become a flood of lines, so each kind of refusal writes at most one line per
// interval, counting the refusals it stands for.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace server::transport {

// Thread-safe: the state of each kind is guarded by mu_, a leaf lock (the line is written after
// it is released). Invariant: for each kind, refused counts the refusals noted since its last
// line, and that line was written at last (or never: last is the epoch).
class RefusalLog {
 public:
  enum class Kind : size_t { kConnections, kBufferedData, kQueue, kParsedValues, kCount };

  explicit RefusalLog(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Notes one refusal of kind; when no line of that kind was written within the interval, writes
  // a warning with message, the bound under "limit" and the refusals since its last line (this
  // one included) under "refused". True when it wrote the line.
  bool Note(Kind kind, std::string_view message, size_t limit) EXCLUDES(mu_);

 private:
  struct PerKind {
    std::chrono::steady_clock::time_point last{};
    size_t refused = 0;
  };

  const std::chrono::steady_clock::duration interval_;
  platform::concurrency::Mutex mu_;
  std::array<PerKind, static_cast<size_t>(Kind::kCount)> kinds_ GUARDED_BY(mu_);
};

}  // namespace server::transport
