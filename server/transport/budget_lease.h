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
  // before, when the budget has no room for the rest.
  bool Hold(size_t total);
  void Reset();
  size_t held() const { return held_; }

 private:
  ByteBudget* budget_;
  size_t held_ = 0;
};

}  // namespace server::transport
