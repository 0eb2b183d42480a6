// A request's hold on the budget of buffered request data (byte_budget.h).
#pragma once

#include <cstddef>

#include "server/transport/byte_budget.h"

namespace server::transport {

// The bytes one request holds of a budget; given back when the lease is reset or destroyed. Not
// thread-safe: used on its connection's strand only. The budget must outlive the lease.
class BudgetLease {
 public:
  explicit BudgetLease(ByteBudget* budget) : budget_(budget) {}
  ~BudgetLease() { Reset(); }
  BudgetLease(const BudgetLease&) = delete;
  BudgetLease& operator=(const BudgetLease&) = delete;

  // Holds total bytes in all (taking only what is not held yet); false, holding what it held
  // before, when the budget has no room for the rest. size_class is what the request will hold
  // at most as far as it is known (a body's declared length): the budget's reserve for small
  // requests is open to it only when that, too, is small.
  bool Hold(size_t total, size_t size_class = 0);
  void Reset();
  size_t held() const { return held_; }

 private:
  ByteBudget* budget_;
  size_t held_ = 0;
};

}  // namespace server::transport
