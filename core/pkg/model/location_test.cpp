/*
 * Checks that entity file keys have the documented shape, that they parse back to their ID and
 * version, and that index entries turn into the expected JSON and back. Explicit times pin the
 * date and time parts of a key, so only its UUID varies between runs.
 */
#include "core/pkg/model/location.h"

#include <gtest/gtest.h>

#include "core/pkg/model/entry.h"

namespace core::model {
namespace {

platform::timefmt::TimePoint At(const char* rfc3339) { return platform::timefmt::Parse(rfc3339); }

TEST(EntityLocation, KeyShapeRoundingAndCompression) {
  const std::string id = "0b1c5f2e-8d4a-4f3b-9e21-6a7c0d9e8f10";
  std::string key = NewEntityLocationAt(id, 3, At("2025-03-02T14:07:41Z"));
  // Minute 07 falls to 05, the multiple of five below it, and 0b1c is the start of the ID. The
  // comparison stops at the underscore because the UUID follows.
  EXPECT_EQ(key.rfind("date=2025-03-02/time=14-05/prefix=0b1c/" + id + "_", 0), 0u) << key;
  EXPECT_TRUE(key.ends_with("_v3.jsonl")) << key;
  EXPECT_NE(key, NewEntityLocationAt(id, 3, At("2025-03-02T14:07:41Z")));

  // Both ends of a slot: 10:04:59 still falls back to 10-00, and 10:00:00 stays where it is.
  EXPECT_NE(NewEntityLocationAt(id, 1, At("2025-03-02T10:04:59Z")).find("time=10-00/"),
            std::string::npos);
  EXPECT_NE(NewEntityLocationAt(id, 1, At("2025-03-02T10:00:00Z")).find("time=10-00/"),
            std::string::npos);

  std::string gz = NewEntityLocation(id, 12, true);
  EXPECT_TRUE(gz.ends_with("_v12.jsonl.gz")) << gz;
  EXPECT_EQ(ParseEntityLocation(gz), std::make_pair(id, int64_t{12}));
}

TEST(EntityLocation, ParseOddShapes) {
  // The directory part is not taken into the ID, and "x" is no number, so the version is 0.
  EXPECT_EQ(ParseEntityLocation("p/abc_uuid_vx.jsonl"),
            std::make_pair(std::string("abc"), int64_t{0}));
  EXPECT_EQ(ParseEntityLocation("abc"), std::make_pair(std::string("abc"), int64_t{0}));
  EXPECT_EQ(ParseEntityLocation("abc_u_v"), std::make_pair(std::string("abc"), int64_t{0}));
}

TEST(Entries, JsonForms) {
  EntityEntry e{"e1", "k", 3, "c", "u", ""};
  // An empty Lock leaves no field in the JSON.
  EXPECT_EQ(MarshalEntityEntry(e),
            R"({"id":"e1","s3Key":"k","recordCount":3,"created":"c","updated":"u"})");
  e.Lock = "l";
  std::string with_lock = MarshalEntityEntry(e);
  EXPECT_EQ(UnmarshalEntityEntry(platform::json::Parse(with_lock)), e);
  RecordEntry r{"r1", 2, "e1", "c", "u"};
  EXPECT_EQ(MarshalRecordEntry(r),
            R"({"id":"r1","version":2,"location":"e1","created":"c","updated":"u"})");
  EXPECT_EQ(UnmarshalRecordEntry(platform::json::Parse(MarshalRecordEntry(r))), r);
}

}  // namespace
}  // namespace core::model
