/*
 * Runs Filter on small records parsed from JSON literals and compares the IDs or the number of the
 * records kept. Cond builds a condition from a path and a lambda that sets just the criteria under
 * test. The tables cover one condition at a time; the last two tests cover how conditions and
 * criteria follow one another, which matters because a malformed pattern throws only when it is
 * reached.
 */
#include "insights/record/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace insights::record {
namespace {

using platform::errors::Error;
using platform::json::Json;
using plugin_api::Record;
using ::testing::HasSubstr;

Record FilterRecord(const std::string& id, const char* data) {
  return Record{.ID = id, .Data = Json::parse(data), .Meta = std::nullopt};
}

// Comparing IDs checks the order of the kept records along with the choice.
std::vector<std::string> IDs(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& r : records) ids.push_back(r.ID);
  return ids;
}

// Without a lambda the condition has a path and no criteria, the form that keeps every record.
FilterCondition Cond(
    const std::string& path,
    const std::function<void(FilterCondition&)>& set = [](FilterCondition&) {}) {
  FilterCondition c;
  c.Path = path;
  set(c);
  return c;
}

platform::timefmt::TimePoint T(const char* text) { return platform::timefmt::Parse(text); }

TEST(FilterTest, NoConditionsKeepsTheInputAndNoRecordsGiveNone) {
  const std::vector<Record> records = {FilterRecord("a", "{}"), FilterRecord("b", R"({"x":1})")};
  // Compares whole records, not just IDs, because the input must come back unchanged.
  EXPECT_EQ(Filter(records, {}), records);
  EXPECT_TRUE(Filter({}, {Cond("x", [&](FilterCondition& c) { c.IsNull = true; })}).empty());
}

TEST(FilterTest, Criteria) {
  // Every record but "missing" holds a value of a different kind or spelling at "v", and each ID
  // hints at that value, so the expected lists below can be read without looking back.
  const std::vector<Record> records = {
      FilterRecord("num5", R"({"v":5})"),
      FilterRecord("text5.0", R"({"v":"5.0"})"),
      FilterRecord("five", R"({"v":"five"})"),
      FilterRecord("ABC", R"({"v":"ABC"})"),
      FilterRecord("obj", R"({"v":{"b":2,"a":1}})"),
      FilterRecord("million", R"({"v":1000000})"),
      FilterRecord("null", R"({"v":null})"),
      FilterRecord("missing", R"({})"),
      FilterRecord("John", R"({"v":"John"})"),
      FilterRecord("john", R"({"v":"john"})"),
      FilterRecord("phones", R"({"v":[{"n":"x"},{"n":"y"}]})"),
  };
  // Some rows rest on the text form of a value. 1000000 is written as "1e+06", so StartsWith "1E"
  // finds it once both are lower-cased, while Equals 1000000 finds it by comparing numbers.
  // Objects are compared as written JSON, in which the order of members makes no difference. In
  // "v.*.n" the star is no list index, so the path gives null for all records, "phones" included,
  // and IsNull keeps them all.
  struct Case {
    std::string name;
    FilterCondition condition;
    std::vector<std::string> kept;
  } cases[] = {
      {"equals number",
       Cond("v", [&](FilterCondition& c) { c.Equals = Json(5); }),
       {"num5", "text5.0"}},
      {"equals text ignores case",
       Cond("v", [&](FilterCondition& c) { c.Equals = Json("abc"); }),
       {"ABC"}},
      {"equals text with case",
       Cond("v",
            [&](FilterCondition& c) {
              // With case kept, "abc" differs from the record's "ABC", and neither reads as a
              // number, so nothing matches.
              c.Equals = Json("abc");
              c.CaseSensitive = true;
            }),
       {}},
      {"equals object in any member order",
       Cond("v", [&](FilterCondition& c) { c.Equals = Json::parse(R"({"a":1,"b":2})"); }),
       {"obj"}},
      {"explicit null equals is absent", Cond("v", [&](FilterCondition& c) { c.Equals = Json(); }),
       IDs(records)},
      {"text form 1e+06", Cond("v", [&](FilterCondition& c) { c.StartsWith = "1E"; }), {"million"}},
      {"equals compares numbers",
       Cond("v", [&](FilterCondition& c) { c.Equals = Json(1000000); }),
       {"million"}},
      {"is null", Cond("v", [&](FilterCondition& c) { c.IsNull = true; }), {"null", "missing"}},
      {"is null inverted",
       Cond("v",
            [&](FilterCondition& c) {
              // The null test holds for "null" and "missing"; Invert drops those two and keeps the
              // other nine.
              c.IsNull = true;
              c.Invert = true;
            }),
       {"num5", "text5.0", "five", "ABC", "obj", "million", "John", "john", "phones"}},
      {"is not null",
       Cond("v", [&](FilterCondition& c) { c.IsNull = false; }),
       {"num5", "text5.0", "five", "ABC", "obj", "million", "John", "john", "phones"}},
      {"regex ignores case",
       Cond("v", [&](FilterCondition& c) { c.LikeRegex = "^jo"; }),
       {"John", "john"}},
      {"regex with case",
       Cond("v",
            [&](FilterCondition& c) {
              // The same pattern as the row before, now compiled without (?i), so "John" falls
              // out.
              c.LikeRegex = "^jo";
              c.CaseSensitive = true;
            }),
       {"john"}},
      {"regex anywhere",
       Cond("v", [&](FilterCondition& c) { c.LikeRegex = "oh"; }),
       {"John", "john"}},
      {"ends with", Cond("v", [&](FilterCondition& c) { c.EndsWith = "HN"; }), {"John", "john"}},
      {"list index", Cond("v.1.n", [&](FilterCondition& c) { c.Equals = Json("y"); }), {"phones"}},
      {"no wildcard in a filter",
       Cond("v.*.n", [&](FilterCondition& c) { c.IsNull = true; }),
       {"num5", "text5.0", "five", "ABC", "obj", "million", "null", "missing", "John", "john",
        "phones"}},
      {"path only keeps all", Cond("v"), IDs(records)},
      {"path only inverted drops all", Cond("v", [&](FilterCondition& c) { c.Invert = true; }), {}},
  };
  for (const Case& c : cases) {
    // Each condition runs alone, and the row's name is printed on a mismatch.
    EXPECT_EQ(IDs(Filter(records, {c.condition})), c.kept) << c.name;
  }
}

TEST(FilterTest, NumericBounds) {
  // The text "12" is read as the number 12. The record without a value is dropped by every bound
  // and causes no error.
  const std::vector<Record> records = {FilterRecord("12", R"({"v":"12"})"),
                                       FilterRecord("8", R"({"v":8})"),
                                       FilterRecord("missing", "{}")};
  EXPECT_EQ(IDs(Filter(records, {Cond("v", [&](FilterCondition& c) { c.GreaterThan = 10; })})),
            std::vector<std::string>{"12"});
  EXPECT_EQ(IDs(Filter(records, {Cond("v",
                                      [&](FilterCondition& c) {
                                        // Both bounds include their limit, so 8 to 8 lets exactly
                                        // 8 through.
                                        c.GreaterEquals = 8;
                                        c.LessEquals = 8;
                                      })})),
            std::vector<std::string>{"8"});
  // A word and an empty text fail in the number parser, and the boolean fails on its type. All
  // three throw, so a bad value is not mistaken for one out of bounds.
  for (const char* bad : {R"({"v":"twelve"})", R"({"v":""})", R"({"v":true})"}) {
    EXPECT_THROW(Filter({FilterRecord("x", bad)},
                        {Cond("v", [&](FilterCondition& c) { c.GreaterThan = 10; })}),
                 Error)
        << bad;
  }
}

TEST(FilterTest, TimeBounds) {
  // The text has no zone and is read as UTC.
  const std::vector<Record> records = {FilterRecord("at", R"({"t":"2024-05-01T10:00:00"})")};
  // 12:00 at +02:00 is 10:00 UTC, the very instant of the record. Since and Until include that
  // instant and keep the record; After and Before exclude it.
  const platform::timefmt::TimePoint same = T("2024-05-01T12:00:00+02:00");
  struct Case {
    FilterCondition condition;
    bool kept;
  } cases[] = {
      {Cond("t", [&](FilterCondition& c) { c.Since = same; }), true},
      {Cond("t", [&](FilterCondition& c) { c.Until = same; }), true},
      {Cond("t", [&](FilterCondition& c) { c.After = same; }), false},
      {Cond("t", [&](FilterCondition& c) { c.Before = same; }), false},
      {Cond("t", [&](FilterCondition& c) { c.Before = T("2024-05-01T10:00:01Z"); }), true},
  };
  for (const Case& c : cases) {
    // With one record, the size alone says whether it was kept.
    EXPECT_EQ(Filter(records, {c.condition}).size(), c.kept ? 1u : 0u);
  }
  // The number is first turned into text, which is no date and time, so the time step throws.
  EXPECT_THROW(Filter({FilterRecord("digits", R"({"t":20240501})")},
                      {Cond("t", [&](FilterCondition& c) { c.Since = same; })}),
               Error);
  // A missing time drops the record quietly, unlike an unreadable one.
  EXPECT_TRUE(Filter({FilterRecord("missing", "{}")},
                     {Cond("t", [&](FilterCondition& c) { c.Since = same; })})
                  .empty());
}

TEST(FilterTest, MalformedRegexFailsOnlyWhenARecordReachesIt) {
  // The group is never closed, so the pattern cannot compile. Building the condition does not
  // throw; only its use on a value does.
  const FilterCondition bad = Cond("v", [&](FilterCondition& c) { c.LikeRegex = "("; });
  // No record has the value: the pattern is never needed.
  EXPECT_TRUE(Filter({FilterRecord("a", "{}"), FilterRecord("b", R"({"v":null})")}, {bad}).empty());
  // An earlier condition or an earlier criterion of the same condition that fails stops first.
  EXPECT_TRUE(Filter({FilterRecord("a", R"({"v":"x","w":1})")},
                     {Cond("w", [&](FilterCondition& c) { c.Equals = Json(2); }), bad})
                  .empty());
  EXPECT_TRUE(Filter({FilterRecord("a", R"({"v":"x"})")}, {Cond("v",
                                                                [&](FilterCondition& c) {
                                                                  // "x" does not start with "y", and StartsWith is
                                                                  // tested before the pattern.
                                                                  c.StartsWith = "y";
                                                                  c.LikeRegex = "(";
                                                                })})
                  .empty());
  // Written as try and catch, not EXPECT_THROW, because the message is checked too.
  try {
    Filter({FilterRecord("a", R"({"v":"x"})")}, {bad});
    // Reached only if Filter returns; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    // The words come from RE2 itself, so only this part of the text is compared.
    EXPECT_THAT(err.Text(), HasSubstr("missing )"));
  }
}

TEST(FilterTest, ConditionsMustAllHold) {
  // "a" meets both conditions, "b" has the y that the inverted condition rules out, and "c"
  // already fails on x.
  const std::vector<Record> records = {FilterRecord("a", R"({"x":1,"y":"p"})"),
                                       FilterRecord("b", R"({"x":1,"y":"q"})"),
                                       FilterRecord("c", R"({"x":2,"y":"p"})")};
  EXPECT_EQ(IDs(Filter(records, {Cond("x", [&](FilterCondition& c) { c.Equals = Json(1); }),
                                 Cond("y",
                                      [&](FilterCondition& c) {
                                        // Inverted, this reads "y is not q". Only this condition
                                        // is flipped; the one on x still has to hold as it stands.
                                        c.Equals = Json("q");
                                        c.Invert = true;
                                      })})),
            std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace insights::record
