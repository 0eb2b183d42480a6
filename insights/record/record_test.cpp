/*
 * Checks the path walk and the typed readings on small records written as JSON text. Path cases go
 * through a helper that turns a whole walk into a list of strings, so one comparison covers which
 * values are reached, in what order and for which record. Conversion cases call the readings
 * directly on single values, and the last test joins both by running typed visits over records.
 * Counters captured by the visitors show how far a walk got before an error ended it.
 */
#include "insights/record/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/errors/errors.h"

namespace insights::record {
namespace {

using platform::errors::Error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Record R(const std::string& id, const char* data) {
  return Record{.ID = id, .Data = Json::parse(data), .Meta = std::nullopt};
}

// Each entry carries its record's ID, and dump keeps the quotes of a text, so the text 2 in record
// a shows as a="2" and the number 2 would show as a=2. A null that is in the data and a null for a
// path that led nowhere look the same here.
std::vector<std::string> VisitedTexts(const std::vector<Record>& records, const std::string& path) {
  std::vector<std::string> seen;
  Visit(records, path, [&](const Json& value, const Record& r) {
    seen.push_back(r.ID + "=" + (value.is_null() ? "null" : value.dump()));
  });
  return seen;
}

TEST(PathTest, WalksObjectsListsAndWildcards) {
  // In record a, y is a null that is really there and s is a text, so x.y.z and s.length try to
  // step on from values that are no containers.
  const std::vector<Record> records = {
      R("a", R"({"phones":[{"number":"1"},{"number":"2"}],"x":{"y":null},"s":"t"})"),
      R("b", R"({"phones":[]})"),
      R("c", R"({"other":1})"),
  };
  // Record a's list has the indexes 0 and 1: "+0" reaches the first element, while 2, -1 and
  // "first" give null. A negative index does not count from the end.
  struct Case {
    std::string path;
    std::vector<std::string> visits;
  } cases[] = {
      {"phones.1.number", {"a=\"2\"", "b=null", "c=null"}},
      {"phones.+0.number", {"a=\"1\"", "b=null", "c=null"}},
      {"phones.2.number", {"a=null", "b=null", "c=null"}},
      {"phones.-1.number", {"a=null", "b=null", "c=null"}},
      {"phones.first.number", {"a=null", "b=null", "c=null"}},
      // A wildcard takes every element; an empty list gives no visit, a missing member one null.
      {"phones.*.number", {"a=\"1\"", "a=\"2\"", "c=null"}},
      {"phones.*", {"a={\"number\":\"1\"}", "a={\"number\":\"2\"}", "c=null"}},
      {"x.y", {"a=null", "b=null", "c=null"}},
      {"x.y.z", {"a=null", "b=null", "c=null"}},
      {"s.length", {"a=null", "b=null", "c=null"}},
      {"", {"a=null", "b=null", "c=null"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisitedTexts(records, c.path), c.visits) << c.path;
  }
}

TEST(PathTest, ExtractTakesOneValueAndNoWildcard) {
  const Record r = R("a", R"({"phones":[{"number":"1"},{"number":"2"}],"*":{"k":3}})");
  EXPECT_EQ(Extract(r, "phones.1.number"), "2");
  // The part "*" is no decimal index, so at a list the walk ends in null instead of taking the
  // first element.
  EXPECT_TRUE(Extract(r, "phones.*.number").is_null());
  EXPECT_EQ(Extract(r, "*.k"), 3);  // at an object "*" is a member name
  // The data itself is null here, not an object without the member.
  EXPECT_TRUE(Extract(R("n", "null"), "a").is_null());
}

TEST(PathTest, FirstVisitorErrorEndsTheWalk) {
  // Both records hold a value, so a walk that went on after the error would bring the count to 2.
  const std::vector<Record> records = {R("a", R"({"v":1})"), R("b", R"({"v":2})")};
  int calls = 0;
  EXPECT_THROW(Visit(records, "v",
                     [&](const Json&, const Record&) {
                       ++calls;
                       throw Error("stop");
                     }),
               Error);
  EXPECT_EQ(calls, 1);
}

TEST(ConvertTest, TextForms) {
  // The number 1000000.0 gives 1e+06 alone but 1000000 inside the object, since nested numbers
  // follow the JSON form. The Ä rows need the Unicode mapping; lower-casing ASCII letters alone
  // would leave the Ä as it is.
  struct Case {
    Json value;
    bool case_sensitive;
    std::string text;
  } cases[] = {
      {1000000.0, true, "1e+06"},
      {123456.0, true, "123456"},
      {0.5, true, "0.5"},
      {1.5e-05, true, "1.5e-05"},
      {Json::parse(R"({"b":1000000.0,"a":"<&>"})"), true,
       R"({"a":"\u003c\u0026\u003e","b":1000000})"},
      {Json::parse(R"([true,null])"), true, "[true,null]"},
      {true, true, "true"},
      {"ÄBC", false, "äbc"},
      {"ÄBC", true, "ÄBC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueToString(c.value, c.case_sensitive), c.text) << c.value.dump();
  }
}

TEST(ConvertTest, Numbers) {
  EXPECT_EQ(ValidateNumber(Json(5.0), "p"), 5.0);
  EXPECT_EQ(ValidateNumber(Json("5.0"), "p"), 5.0);
  EXPECT_EQ(ValidateNumber(Json("-1e3"), "p"), -1000.0);
  EXPECT_EQ(ValidateNumber(Json(), "p"), std::nullopt);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(*ValidateNumber(Json("NaN"), "p")));
  EXPECT_TRUE(std::isinf(*ValidateNumber(Json("-Inf"), "p")));
  // 1e999 lies beyond the largest 64-bit float (about 1.8e308) and fails instead of becoming an
  // infinity, although "-Inf" written out is accepted. The trailing space in "1 " shows that texts
  // are not trimmed.
  for (const char* bad : {"", "five", "1e999", "--1", "+-1", "0x10", "1 "}) {
    EXPECT_THROW(ValidateNumber(Json(bad), "p"), Error) << bad;
  }
  try {
    ValidateNumber(Json::parse(R"({"a":1})"), "a.b");
    ADD_FAILURE();
  } catch (const Error& err) {
    EXPECT_THAT(err.Text(), HasSubstr("invalid type while extracting number from path a.b, "
                                      "expected numeric value but received"));
  }
  EXPECT_THROW(ValidateNumber(Json(true), "p"), Error);
}

TEST(ConvertTest, Times) {
  using std::chrono::hours;
  // The same instant is expected from a text without zone, read as UTC, and from 12:00 at +02:00.
  const TimePoint ten_utc = platform::timefmt::Parse("2024-05-01T10:00:00Z");
  EXPECT_EQ(ValidateTime(Json("2024-05-01T10:00:00")), ten_utc);
  EXPECT_EQ(ValidateTime(Json("2024-05-01T12:00:00+02:00")), ten_utc);
  // The fraction is 1e-12 seconds; it is dropped, not refused.
  EXPECT_EQ(ValidateTime(Json("2024-05-01T10:00:00.000000000001")), ten_utc);
  for (const char* bad :
       {"2024-05-01t10:00:00Z", "2024-05-01T10:00:00z", "2024-05-01", "yesterday"}) {
    EXPECT_THROW(ValidateTime(Json(bad)), Error) << bad;
  }
  // The number's text form is 2.0240501e+07, which fits neither layout.
  EXPECT_THROW(ValidateTime(Json(20240501.0)), Error);
  EXPECT_EQ(ValidateTime(Json()), std::nullopt);
}

TEST(ConvertTest, ArraysAndTypedVisits) {
  const std::vector<Record> records = {R("a", R"({"l":[1,2],"n":"7"})"), R("b", R"({})")};
  std::vector<size_t> sizes;
  VisitArray(records, "l", [&](const Json& list, const Record&) { sizes.push_back(list.size()); });
  // The 0 comes from record b, whose missing list is handed over as an empty one.
  EXPECT_THAT(sizes, ElementsAre(2, 0));
  // A text is not wrapped into a list of one element; it fails.
  EXPECT_THROW(VisitArray(records, "n", [](const Json&, const Record&) {}), Error);

  std::vector<std::optional<double>> numbers;
  VisitNumber(records, "n", [&](std::optional<double> v, const Record&) { numbers.push_back(v); });
  EXPECT_THAT(numbers, ElementsAre(7.0, std::nullopt));
  // A value that does not convert ends the walk before its visitor is called.
  int calls = 0;
  EXPECT_THROW(VisitNumber(records, "l", [&](std::optional<double>, const Record&) { ++calls; }),
               Error);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace insights::record
