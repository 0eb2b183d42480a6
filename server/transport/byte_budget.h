// An allowance of bytes shared by every connection: the request data being received (HTTP bodies,
// WebSocket messages) is held only while it fits, so clients that send slowly or never finish
// cannot together hold more memory than the allowance. The same allowance counts the JSON values
// of the requests being served (request_json.h), in values rather than bytes.
#pragma once

#include <cstddef>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace server::transport {

// Part of the allowance is kept for small requests: a holder of more than small_holding bytes in
// all may fill the budget up to limit() only, one of at most small_holding bytes up to limit() +
// small_reserve, so that clients holding large unfinished bodies cannot keep an ordinary query out.
// Invariant: in_use() <= limit() + small_reserve; every byte taken is given back exactly once (by
// its lease). Thread-safe: in_use_ is guarded by mu_, a leaf lock.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit, size_t small_reserve = 0, size_t small_holding = 0)
      : limit_(limit), small_reserve_(small_reserve), small_holding_(small_holding) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes n more bytes for a holder that then holds holding bytes in all, when they fit; false
  // (nothing taken) otherwise.
  bool TryTake(size_t n, size_t holding) EXCLUDES(mu_);
  void Give(size_t n) EXCLUDES(mu_);

  size_t InUse() const EXCLUDES(mu_);
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  const size_t small_reserve_;
  const size_t small_holding_;
  mutable platform::concurrency::Mutex mu_;
  size_t in_use_ GUARDED_BY(mu_) = 0;
};

}  // namespace server::transport
