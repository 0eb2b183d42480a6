/*
 * Grows a request's hold on the shared budget by differences and returns it whole.
 */
#include "server/transport/budget_lease.h"

#include <algorithm>

namespace server::transport {

bool BudgetLease::Hold(size_t total, size_t size_class) {
  if (total <= held_) return true;
  // With 100 held, Hold(150) takes just 50.
  if (!budget_->TryTake(total - held_, std::max(total, size_class))) return false;
  held_ = total;
  return true;
}

void BudgetLease::Reset() {
  if (held_ == 0) return;
  budget_->Give(held_);
  held_ = 0;
}

}  // namespace server::transport
