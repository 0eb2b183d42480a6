/*
 * Counts units against a bound with atomics instead of a lock, and finds the meter through the
 * context's values, so that a read needs only its context to charge it.
 */
#include "platform/context/work_meter.h"

#include <utility>

#include "platform/errors/errors.h"

namespace platform::context {
namespace {

constexpr char kWorkMeterKey = 0;

// The context's values are const; the meter they point to counts.
struct MeterHolder {
  std::shared_ptr<WorkMeter> meter;
};

}  // namespace

void WorkMeter::Charge(size_t units) {
  // fetch_add gives the total before this charge. With a bound of 100 and 60 counted, 40 more
  // makes 100 and passes; another 1 makes 101, which stays counted although the charge throws.
  const size_t total = total_.fetch_add(units, std::memory_order_relaxed) + units;
  const size_t bound = bound_.load(std::memory_order_relaxed);
  if (bound == 0 || (total <= bound && !Passed())) return;
  passed_.store(true, std::memory_order_release);
  throw errors::Error("the request's reads do more work than its lane runs");
}

Context WithWorkMeter(const Context& ctx, std::shared_ptr<WorkMeter> meter) {
  return ctx.WithValue(&kWorkMeterKey,
                       std::make_shared<const MeterHolder>(MeterHolder{std::move(meter)}));
}

void ChargeWork(const Context& ctx, size_t units) {
  std::shared_ptr<const MeterHolder> holder = ctx.ValueAs<MeterHolder>(&kWorkMeterKey);
  if (holder && holder->meter) holder->meter->Charge(units);
}

}  // namespace platform::context
