#include "server/transport/request_json.h"

#include <gtest/gtest.h>

#include <string>

#include "server/transport/byte_budget.h"

namespace server::transport {
namespace {

// n zeros in an array under "x" of the variables: n + 4 values (the request, the variables, the
// array and the query's string).
std::string Zeros(size_t n) {
  std::string text = R"({"query":"{ __typename }","variables":{"x":[)";
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
  return text + "]}}";
}

// A request's values are bounded while they are read: past its own bound it is malformed, past the
// bound of all requests together it is refused for now, and what it held is given back.
TEST(ReadRequestJson, ValuesBoundedPerRequestAndForAllRequests) {
  Limits limits;
  limits.max_request_values = 5000;
  ByteBudget budget(/*limit=*/8192, /*small_reserve=*/1024, /*small_holding=*/1024);
  BudgetLease held(&budget);

  BudgetLease values(&budget);
  RequestJson read = ReadRequestJson(Zeros(4996), limits, &values);
  ASSERT_EQ(read.outcome, RequestJson::Outcome::kRead) << read.error;
  EXPECT_EQ(read.value["variables"]["x"].size(), 4996u);
  EXPECT_EQ(values.held(), 5000u);  // charged in steps, up to the request's bound
  values.Reset();

  read = ReadRequestJson(Zeros(4997), limits, &values);
  EXPECT_EQ(read.outcome, RequestJson::Outcome::kMalformed);
  EXPECT_EQ(read.error, "the JSON text holds more than 5000 values");
  EXPECT_EQ(values.held(), 0u);

  // Others hold most of the budget: a large request is refused for now, a small one may use the
  // reserve.
  ASSERT_TRUE(held.Hold(6000));
  read = ReadRequestJson(Zeros(4000), limits, &values);
  EXPECT_EQ(read.outcome, RequestJson::Outcome::kBusy);
  EXPECT_EQ(read.error, kTooManyValuesMessage);
  EXPECT_EQ(values.held(), 0u);
  EXPECT_EQ(budget.InUse(), 6000u);
  ASSERT_TRUE(held.Hold(8192));
  read = ReadRequestJson(Zeros(10), limits, &values);
  EXPECT_EQ(read.outcome, RequestJson::Outcome::kRead) << read.error;
  EXPECT_EQ(values.held(), 1024u);

  read = ReadRequestJson(R"({"query":)", limits, &values);
  EXPECT_EQ(read.outcome, RequestJson::Outcome::kMalformed);
  EXPECT_FALSE(read.error.empty());
}

}  // namespace
}  // namespace server::transport
