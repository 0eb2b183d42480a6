/*
 * Checks the text forms of the model values: times, enums, search inputs, decoded records and the
 * map scalars. The time cases go through parsing and formatting together, so an expected text
 * covers both directions. Refused input is checked through ErrorText, which turns a thrown
 * platform error into a string that can be compared.
 */
#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "server/graph/model/enums.h"
#include "server/graph/model/inputs.h"
#include "server/graph/model/models.h"
#include "server/graph/model/scalars.h"
#include "server/graph/model/time.h"

namespace server::graph::model {
namespace {

using nlohmann::json;

// Returns an empty string when fn does not throw, so a comparison with "" tells failure from
// success. Exceptions of other types pass through and fail the test.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "";
}

TEST(TimeTest, FormatsWithOwnZoneAndTrimmedFraction) {
  // 2024-03-01T09:15:30.12Z
  Time utc(1709284530, 120000000, 0);
  // Only the trailing zeros of the nine-digit fraction go: 120000000 becomes .12, while a single
  // nanosecond below keeps all nine digits.
  EXPECT_EQ(FormatTime(utc), "2024-03-01T09:15:30.12Z");
  EXPECT_EQ(FormatTime(utc.In(3600)), "2024-03-01T10:15:30.12+01:00");
  // The offset is -19800 seconds, so the clock shows 09:15:30 less 5:30, which is 03:45:30.
  EXPECT_EQ(FormatTime(Time(1709284530, 0, -5 * 3600 - 1800)), "2024-03-01T03:45:30-05:30");
  EXPECT_EQ(FormatTime(Time(1709284530, 1, 0)), "2024-03-01T09:15:30.000000001Z");
  EXPECT_EQ(MarshalTime(utc), "\"2024-03-01T09:15:30.12Z\"");
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(MarshalTime(Time()), "");
  EXPECT_EQ(FormatTime(Time()), "0001-01-01T00:00:00Z");
}

// Text without a zone is taken as UTC and comes back with Z. Fraction digits after the ninth are
// cut off, not rounded.
TEST(TimeTest, ParsesBothLayouts) {
  struct Case {
    std::string in;
    std::string formatted;
  } cases[] = {
      {"2024-03-01T10:15:30.123+01:00", "2024-03-01T10:15:30.123+01:00"},
      {"2024-03-01T10:15:30Z", "2024-03-01T10:15:30Z"},
      {"2024-03-01T10:15:30", "2024-03-01T10:15:30Z"},
      {"2024-03-01T10:15:30.123456", "2024-03-01T10:15:30.123456Z"},
      {"2024-03-01T10:15:30.1234567891234", "2024-03-01T10:15:30.123456789Z"},
      {"2024-02-29T23:59:59-02:00", "2024-02-29T23:59:59-02:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(UnmarshalTime(json(c.in))), c.formatted) << c.in;
  }
  // Both texts name the same instant, and equality leaves the offset out.
  EXPECT_EQ(UnmarshalTime(json("2024-03-01T10:15:30+01:00")),
            UnmarshalTime(json("2024-03-01T09:15:30Z")));
  Time t = UnmarshalTime(json("2024-03-01T10:15:30.25+01:00"));
  EXPECT_EQ(Time::FromTimePoint(t.ToTimePoint(), 3600), t);
  // The equality above would hold with a wrong offset too, so the text is compared as well.
  EXPECT_EQ(FormatTime(Time::FromTimePoint(t.ToTimePoint(), 3600)), "2024-03-01T10:15:30.25+01:00");
}

// Each input breaks one rule: no time of day, not a string, month 13, February 29 outside a leap
// year, an offset without its colon, text after the zone, and null. The message is the same for
// all of them.
TEST(TimeTest, RefusesOtherInput) {
  for (const json& in :
       {json("2024-03-01"), json(12), json("2024-13-01T00:00:00Z"), json("2023-02-29T00:00:00Z"),
        json("2024-03-01T10:15:30+0100"), json("2024-03-01T10:15:30Zjunk"), json(nullptr)}) {
    EXPECT_EQ(ErrorText([&] { UnmarshalTime(in); }),
              "time should be RFC3339Nano or ISO 8601 formatted string")
        << in.dump();
  }
}

TEST(EnumTest, ChecksInputAndWritesQuotedNames) {
  SortDirection d;
  EXPECT_EQ(ErrorText([&] { d.UnmarshalGQL(json("asc")); }), "asc is not a valid SortDirection");
  EXPECT_EQ(ErrorText([&] { d.UnmarshalGQL(json(1)); }), "enums must be strings");
  d.UnmarshalGQL(json("DESC"));
  EXPECT_EQ(d, kSortDirectionDesc);
  std::string out;
  d.MarshalGQL(out);
  EXPECT_EQ(out, "\"DESC\"");
  EXPECT_EQ(d.MarshalJSON(), "\"DESC\"");

  EntityEventType t;
  t.UnmarshalJSON("\"MERGE\"");
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.String(), "MERGE");
  // The JSON form needs the quotes: a quoted but unknown name fails the enum check, while a bare
  // word fails earlier, as a literal.
  EXPECT_EQ(ErrorText([&] { t.UnmarshalJSON("\"merge\""); }),
            "merge is not a valid EntityEventType");
  EXPECT_EQ(ErrorText([&] { t.UnmarshalJSON("MERGE"); }), "invalid syntax");
  EXPECT_FALSE(EntityEventType("OTHER").IsValid());
}

TEST(InputJSONTest, LeavesOutAbsentOptionalMembers) {
  SearchInput s;
  s.Parameters = std::make_shared<SearchParams>();
  s.ConsiderRecords.emplace();  // empty lists are left out like absent ones
  // The source and address keys stay even though nothing was set, because SearchParams always
  // writes them.
  EXPECT_EQ(ToJSON(s), json::parse(R"({"parameters":{"source":"","address":null}})"));
}

// ID, FIRSTNAME and Lat differ from the declared keys only in case and still reach their members.
TEST(RecordFromJSONTest, MatchesKeysRegardlessOfCase) {
  Record r = RecordFromJSON(json::parse(R"({"ID":"r1","source":"crm","FIRSTNAME":"Ann",
      "email":null,"address":{"city":"Bern","Lat":"46.9"},"recordedAt":"2024-03-01T10:15:30Z",
      "unknown":5})"));
  EXPECT_EQ(r.ID, "r1");
  EXPECT_EQ(r.FirstName, "Ann");
  EXPECT_FALSE(r.Email.has_value());
  ASSERT_NE(r.Address, nullptr);
  EXPECT_EQ(r.Address->City, "Bern");
  EXPECT_EQ(r.Address->Lat, "46.9");
  EXPECT_EQ(FormatTime(*r.RecordedAt), "2024-03-01T10:15:30Z");

  EXPECT_EQ(RecordFromJSON(json::parse(R"({"id":"r1"})")).Address, nullptr);
  // The number is refused, not turned into the text 46.9.
  EXPECT_NE(ErrorText([] { RecordFromJSON(json::parse(R"({"address":{"lat":46.9}})")); }), "");
  // Stored times need a zone: this text would pass as a Time input value but fails here.
  EXPECT_NE(
      ErrorText([] { RecordFromJSON(json::parse(R"({"recordedAt":"2024-03-01T10:15:30"})")); }),
      "");
}

}  // namespace
}  // namespace server::graph::model

namespace server::graph::model {
namespace {

TEST(MapScalarTest, SortsKeysAndEscapesHTMLCharacters) {
  api::Hits hits{{"b", {"R<2>"}}, {"a", {"x&y", "\u2028"}}};
  EXPECT_EQ(MarshalHits(&hits), R"({"a":["x\u0026y","\u2028"],"b":["R\u003c2\u003e"]})");
  api::Duplicates none;
  EXPECT_EQ(MarshalDuplicates(&none), "{}");
  EXPECT_EQ(MarshalDuplicates(nullptr), "null");
}

}  // namespace
}  // namespace server::graph::model
