// An allowance of bytes shared by every connection: the request data being received (HTTP bodies,
// WebSocket messages) is held only while it fits, so clients that send slowly or never finish
// cannot together hold more memory than the allowance.
#pragma once

#include <cstddef>
#include <mutex>

namespace server::transport {

// Invariant: in_use() <= limit(); every byte taken is given back exactly once (by its lease).
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes n bytes when they fit; false (nothing taken) otherwise.
  bool TryTake(size_t n);
  void Give(size_t n);

  size_t InUse() const;
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  size_t in_use_ = 0;  // guarded by mu_
};

// The bytes one request holds of a budget; given back when the lease is reset or destroyed. Not
// thread-safe: used on its connection's strand only. The budget must outlive the lease.
class BudgetLease {
 public:
  explicit BudgetLease(ByteBudget* budget) : budget_(budget) {}
  ~BudgetLease() { Reset(); }
  BudgetLease(const BudgetLease&) = delete;
  BudgetLease& operator=(const BudgetLease&) = delete;

  // Holds total bytes in all (taking only what is not held yet); false, holding what it held
  // before, when the budget has no room for the rest.
  bool Hold(size_t total);
  void Reset();
  size_t held() const { return held_; }

 private:
  ByteBudget* budget_;
  size_t held_ = 0;
};

}  // namespace server::transport
