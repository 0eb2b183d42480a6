/*
 * Checks how points in time turn into text and back, built mostly around one instant, 14:07:41 UTC
 * on 2 March 2025. Local formatting depends on the process-wide TZ setting, so those checks run in
 * a fixture that sets TZ and clears it afterwards. The others mostly pass an explicit offset or
 * take it from the text. Parsing is compared with exact instants, tried on malformed text, and
 * checked as the inverse of formatting.
 */
#include "platform/timefmt/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::timefmt {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2025-03-02T14:07:41Z
const TimePoint kBase = TimePoint(seconds(1740924461));

class ZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* tz) {
    // The C library takes up a changed TZ for certain only after tzset, so the two calls belong
    // together.
    setenv("TZ", tz, 1);
    tzset();
  }
  // Runs after a failed check as well, so the zone of one test does not leak into the next.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(ZoneTest, FormatUsesLocalOffset) {
  UseZone("UTC0");
  EXPECT_EQ(Format(kBase), "2025-03-02T14:07:41Z");
  // Trailing zeros of the fraction are dropped: 500000000 ns gives .5 and 1000 ns gives .000001.
  EXPECT_EQ(Format(kBase + nanoseconds(500000000)), "2025-03-02T14:07:41.5Z");
  EXPECT_EQ(Format(kBase + nanoseconds(123456789)), "2025-03-02T14:07:41.123456789Z");
  EXPECT_EQ(DefaultText(kBase + nanoseconds(1000)), "2025-03-02 14:07:41.000001 +0000 UTC");

  // POSIX zone strings count west as positive, so CET-1 is one hour ahead of UTC, and XYZ+3:30
  // below gives 14:07:41 - 3:30 = 10:37:41.
  UseZone("CET-1");
  EXPECT_EQ(Format(kBase), "2025-03-02T15:07:41+01:00");
  EXPECT_EQ(DefaultText(kBase), "2025-03-02 15:07:41 +0100 CET");
  EXPECT_EQ(DefaultText(TimePoint::min()), "1677-09-21 01:12:43.145224192 +0100 CET");
  UseZone("XYZ+3:30");
  EXPECT_EQ(Format(kBase), "2025-03-02T10:37:41-03:30");
}

TEST(TimefmtTest, FormatWithOffsetCrossesDays) {
  EXPECT_EQ(FormatWithOffset(kBase, 10 * 3600), "2025-03-03T00:07:41+10:00");
  EXPECT_EQ(FormatWithOffset(kBase, -15 * 3600), "2025-03-01T23:07:41-15:00");
  EXPECT_EQ(FormatWithOffset(TimePoint(seconds(-1)), 0), "1969-12-31T23:59:59Z");
  // The extremes format without overflowing, also with an offset that crosses them.
  EXPECT_EQ(FormatWithOffset(TimePoint::max(), 14 * 3600), "2262-04-12T13:47:16.854775807+14:00");
  EXPECT_EQ(FormatWithOffset(TimePoint::min(), -12 * 3600), "1677-09-20T12:12:43.145224192-12:00");
  // The largest point in time falls in second 23:47:16, so this text is exactly one second below
  // it.
  EXPECT_EQ(Parse("2262-04-11T23:47:15.854775807Z"), TimePoint::max() - seconds(1));
}

TEST(TimefmtTest, Parse) {
  struct Case {
    std::string text;
    TimePoint want;
  };
  // Digits past the ninth are cut off, not rounded: .1234567899999 must give 123456789 ns, where
  // rounding would give 123456790.
  for (const Case& c : std::vector<Case>{
           {"2025-03-02T14:07:41Z", kBase},
           {"2025-03-02t14:07:41z", kBase},
           {"2025-03-02T15:07:41+01:00", kBase},
           {"2025-03-02T10:37:41-03:30", kBase},
           {"2025-03-02T14:07:41.5Z", kBase + nanoseconds(500000000)},
           {"2025-03-02T14:07:41.000000001Z", kBase + nanoseconds(1)},
           {"2025-03-02T14:07:41.1234567899999Z", kBase + nanoseconds(123456789)},
           {"2024-02-29T00:00:00Z", TimePoint(seconds(1709164800))},
       }) {
    EXPECT_EQ(Parse(c.text), c.want) << c.text;
  }
  // The last text lies under 13 minutes past the largest point in time, so the limit is tested
  // closely.
  for (const char* bad :
       {"", "2025-03-02", "2025-03-02 14:07:41Z", "2025-03-02T14:07:41", "2025-03-02T14:07:41.Z",
        "2025-02-29T14:07:41Z", "2025-13-02T14:07:41Z", "2025-03-02T24:00:00Z",
        "2025-03-02T14:07:60Z", "2025-03-02T14:07:41+0100", "2025-03-02T14:07:41+24:00",
        "2025-03-02T14:07:41Zjunk",
        // Valid RFC 3339, but beyond what a point in time holds: an error, not an overflow.
        "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z"}) {
    EXPECT_THROW(Parse(bad), errors::Error) << bad;
  }
}

TEST(TimefmtTest, FormatParseRoundTrip) {
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{999999999}, int64_t{120000000}}) {
    TimePoint t = kBase + nanoseconds(ns);
    // Holds in whatever zone the process runs, because the text carries its own offset.
    EXPECT_EQ(Parse(Format(t)), t);
    EXPECT_EQ(Parse(FormatWithOffset(t, -5 * 3600)), t);
  }
}

TEST(TimefmtTest, ToUTC) {
  CivilTime c = ToUTC(kBase + nanoseconds(42));
  EXPECT_EQ(c.year, 2025);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 2);
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.minute, 7);
  EXPECT_EQ(c.second, 41);
  EXPECT_EQ(c.nanosecond, 42);
}

}  // namespace
}  // namespace platform::timefmt
