#include "platform/context/work_meter.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/errors/errors.h"

namespace platform::context {
namespace {

// Reads charge the meter their context carries; past its bound the charge that passes it and
// every later one throw, and the meter tells it passed. Without a meter, or without a bound,
// nothing is refused.
TEST(WorkMeterTest, ChargesUpToItsBound) {
  ChargeWork(Context::Background(), 1000000);  // no meter: nothing to charge
  auto meter = std::make_shared<WorkMeter>(100);
  const Context ctx = WithWorkMeter(Context::Background(), meter);
  ChargeWork(ctx, 60);
  ChargeWork(ctx, 40);
  EXPECT_EQ(meter->Total(), 100u);
  EXPECT_FALSE(meter->Passed());
  EXPECT_THROW(ChargeWork(ctx, 1), errors::Error);
  EXPECT_TRUE(meter->Passed());
  EXPECT_THROW(ChargeWork(ctx.WithValue(&meter, nullptr), 0), errors::Error);  // a derived context

  auto unbound = std::make_shared<WorkMeter>();
  ChargeWork(WithWorkMeter(Context::Background(), unbound), 1000000);
  EXPECT_EQ(unbound->Total(), 1000000u);
  EXPECT_FALSE(unbound->Passed());

  // Unbound before it passed: later reads only count.
  auto lifted = std::make_shared<WorkMeter>(100);
  const Context lifted_ctx = WithWorkMeter(Context::Background(), lifted);
  ChargeWork(lifted_ctx, 90);
  lifted->Unbind();
  ChargeWork(lifted_ctx, 1000);
  EXPECT_EQ(lifted->Total(), 1090u);
  EXPECT_FALSE(lifted->Passed());
}

}  // namespace
}  // namespace platform::context
