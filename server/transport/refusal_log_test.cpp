#include "server/transport/refusal_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace server::transport {
namespace {

// A flood of refusals writes one line per kind and interval; the next line of a kind counts the
// refusals since the last one.
TEST(RefusalLog, OneLinePerKindAndIntervalCountingTheRest) {
  std::vector<std::string> lines;
  platform::log::SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  RefusalLog hourly(std::chrono::hours(1));
  EXPECT_TRUE(hourly.Note(RefusalLog::Kind::kQueue, "queue full", 1024));
  for (int i = 0; i < 1000; ++i)
    EXPECT_FALSE(hourly.Note(RefusalLog::Kind::kQueue, "queue full", 1024));
  EXPECT_TRUE(hourly.Note(RefusalLog::Kind::kConnections, "no connection", 10));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("refused":1)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("message":"queue full")"), std::string::npos) << lines[0];

  RefusalLog always(std::chrono::hours(0));
  EXPECT_TRUE(always.Note(RefusalLog::Kind::kQueue, "queue full", 1024));
  EXPECT_TRUE(always.Note(RefusalLog::Kind::kQueue, "queue full", 1024));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find(R"("refused":1)"), std::string::npos) << lines[3];
  platform::log::SetOutput(nullptr);
}

}  // namespace
}  // namespace server::transport
