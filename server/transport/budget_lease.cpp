#include "server/transport/budget_lease.h"

namespace server::transport {

bool BudgetLease::Hold(size_t total) {
  if (total <= held_) return true;
  if (!budget_->TryTake(total - held_, total)) return false;
  held_ = total;
  return true;
}

void BudgetLease::Reset() {
  if (held_ == 0) return;
  budget_->Give(held_);
  held_ = 0;
}

}  // namespace server::transport
