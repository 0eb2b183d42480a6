/*
 * Checks the statistics, value lists, frequency tables, groups, sorting and sections on small
 * selections built from JSON text. Two helpers build the records: one takes whole data objects,
 * the other single values placed under "v". Record IDs follow the input positions, so expected
 * orders and groups are written as lists of IDs. Most tests run a table of cases through one
 * function, and the failure cases also compare the message, since that is where the path and the
 * offending value are named.
 */
#include "insights/record/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/errors/errors.h"

namespace insights::record {
namespace {

using platform::errors::Error;
using ::testing::HasSubstr;

// Records named r0, r1, ... holding the given data objects.
RecordRefs Refs(const std::vector<std::string>& data) {
  RecordRefs out;
  for (size_t i = 0; i < data.size(); ++i) {
    // The IDs must differ, because CountDistinct and Group put the values of records with one ID
    // together.
    out.push_back(std::make_shared<const Record>(
        Record{.ID = "r" + std::to_string(i), .Data = Json::parse(data[i]), .Meta = std::nullopt}));
  }
  return out;
}

// Records with one value each under "v" ("-" leaves the member out).
RecordRefs Vs(const std::vector<std::string>& values) {
  std::vector<std::string> data;
  // The value is spliced in as raw JSON, so a text has to bring its own quotes: 2 gives {"v":2}
  // and "2" with quotes gives {"v":"2"}. The word null gives a member holding null, unlike "-",
  // which gives no member.
  for (const std::string& v : values) data.push_back(v == "-" ? "{}" : R"({"v":)" + v + "}");
  return Refs(data);
}

std::vector<std::string> IDs(const RecordRefs& records) {
  std::vector<std::string> out;
  for (const RecordRef& r : records) out.push_back(r ? r->ID : "null");
  return out;
}

using Stat = std::function<std::optional<double>(const RecordRefs&, std::string_view)>;

TEST(NumberStatsTest, WorkedExamples) {
  // Giving the functions one common type lets a single table hold them all.
  const Stat average = Average, sum = Sum, min = Min, max = Max, median = Median,
             deviation = StandardDeviation;
  // For the population deviation the mean is 40 / 8 = 5 and the squared differences add up to 32,
  // so the result is the root of 32 / 8, which is 2; dividing by 7 would give about 2.14. In the
  // huge cases a plain sum, such as 1e308 + 1e308, would already pass the largest 64-bit float.
  struct Case {
    const char* name;
    Stat stat;
    std::vector<std::string> values;
    std::optional<double> want;
  } cases[] = {
      {"average of a number, a numeric text and a gap", average, {"1", R"("2")", "-"}, 1.5},
      {"median of an odd count", median, {"4", "1", "3"}, 3},
      {"median of an even count", median, {"4", "1", "3", "2"}, 2.5},
      {"median with a large value", median, {"1", "2", "3", "10"}, 2.5},
      {"population deviation", deviation, {"2", "4", "4", "4", "5", "5", "7", "9"}, 2},
      {"deviation of one number", deviation, {"5"}, 0},
      {"sum", sum, {"1.5", R"("-0.5")", "null"}, 1},
      {"min, first of equals", min, {"3", "-2", R"("-2")"}, -2},
      {"max", max, {"3", R"("12")", "-"}, 12},
      {"no value: null", average, {"-", "null"}, std::nullopt},
      {"empty list: null", deviation, {}, std::nullopt},
      // Finite values never give a non-finite answer.
      {"average of huge values", average, {"1e308", "1e308"}, 1e308},
      {"median of huge values", median, {"1.7e308", "1.7e308"}, 1.7e308},
      {"deviation of huge values", deviation, {"1e308", "-1e308"}, 1e308},
  };
  for (const Case& c : cases) {
    // The comparison is exact, without tolerance, so a new row needs a result that the computation
    // hits to the last bit.
    EXPECT_EQ(c.stat(Vs(c.values), "v"), c.want) << c.name;
  }
}

TEST(NumberStatsTest, ValuesThatAreNoFiniteNumbersFail) {
  // Min and Max belong here too: comparisons with NaN are false, so a plain search for the extreme
  // could pass over it unnoticed.
  const Stat stats[] = {Average, Sum, Min, Max, Median, StandardDeviation};
  // The texts "inf" and "NaN" do read as numbers and are refused only by the statistic, hence
  // their different message. NaN stands first in its row and the other bad values second, so both
  // positions are covered.
  struct Case {
    std::vector<std::string> values;
    std::string message;
  } cases[] = {
      {{"1", R"("n/a")"}, R"(invalid number "n/a")"},
      {{"1", "true"},
       "invalid type while extracting number from path v, expected numeric value but received "
       "bool"},
      {{"1", R"("inf")"}, "value inf at path v is not a finite number"},
      {{R"("NaN")", "1"}, "value NaN at path v is not a finite number"},
  };
  for (const Case& c : cases) {
    for (const Stat& stat : stats) {
      try {
        stat(Vs(c.values), "v");
        // Reached only when the statistic returned instead of throwing.
        ADD_FAILURE() << c.message;
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message));
      }
    }
  }
  EXPECT_THROW(
      {
        try {
          // Both values are finite, but their sum of 3.4e308 is not representable.
          Sum(Vs({"1.7e308", "1.7e308"}), "v");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(),
                       "sum of the values at path v is beyond the range of a 64-bit float");
          // Thrown again so that the outer check still sees the error; swallowing it here would
          // make that check fail.
          throw;
        }
      },
      Error);
}

TEST(ConfidenceTest, SharesOfTextForms) {
  // In the first row the null is left out of the total, so the shares are 2/3 and 1/3 and the
  // result is 4/9 + 1/9 = 5/9. In the second they are 3/4 and 1/4, giving 9/16 + 1/16 = 0.625. The
  // number 1 and the text 1 share one text form even when case counts, so that row gives 1.
  struct Case {
    std::vector<std::string> values;
    bool case_sensitive;
    std::optional<double> want;
  } cases[] = {
      {{R"("a")", R"("a")", R"("b")", "null"}, false, 5.0 / 9},
      {{R"("a")", R"("a")", R"("a")", R"("b")"}, false, 0.625},
      {{R"("A")", R"("a")", R"("a")", R"("b")"}, false, 0.625},
      {{R"("A")", R"("a")"}, true, 0.5},
      {{"1", R"("1")"}, true, 1},
      {{"-"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = Confidence(Vs(c.values), "v", c.case_sensitive);
    // An ASSERT, because going on after a mismatch could dereference an empty expected value
    // below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Shares such as 1/3 have no exact binary form, so a few units of rounding are allowed.
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

TEST(ValuesTest, ListsAndDistinctValues) {
  const RecordRefs records =
      Refs({R"({"v":"A","l":[null,[1,2],"x"]})", R"({"v":"a","l":["X"]})", R"({"v":{"k":1}})",
            R"({"v":null,"l":null})", R"({"v":1})", R"({"v":"1"})"});
  // Comparing JSON text keeps the kinds apart: the number 1 and the text "1" print differently.
  auto dump = [](const std::vector<Json>& values) { return Json(values).dump(); };
  EXPECT_EQ(dump(Values(records, "v")), R"(["A","a",{"k":1},1,"1"])");
  // "a" falls to the earlier "A" and the text "1" to the earlier number 1; the value met first
  // stays as it was.
  EXPECT_EQ(dump(ValuesDistinct(records, "v", false)), R"(["A",{"k":1},1])");
  EXPECT_EQ(dump(ValuesDistinct(records, "v", true)), R"(["A","a",{"k":1},1])");
  // The inner list [1,2] stays whole, as only one level is opened, and both the null element and
  // the null list add nothing.
  EXPECT_EQ(dump(Flatten(records, "l")), R"([[1,2],"x","X"])");
  EXPECT_EQ(dump(FlattenDistinct(records, "l", false)), R"([[1,2],"x"])");
  EXPECT_EQ(dump(Values({}, "v")), "[]");
  try {
    // The walk fails at the first record's text "A", so the message says string although a later
    // record holds an object.
    Flatten(records, "v");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid type while extracting array from path v, received string");
  }
}

TEST(FrequencyDistributionTest, OrdersByFrequencyThenFirstRecord) {
  // There are four non-null values, so each counts for 0.25. Ignoring case, "b" and "B" form one
  // entry that shows the "b" met first.
  const RecordRefs records = Vs({R"("a")", R"("b")", R"("B")", R"("c")", "null"});
  auto table = [&](bool case_sensitive, int64_t top, bool asc) {
    std::vector<std::string> out;
    for (const auto& e : FrequencyDistribution(records, "v", case_sensitive, top, asc)) {
      out.push_back(e.Value.get<std::string>() + " " + std::to_string(e.Frequency) + " " +
                    std::to_string(e.Percentage));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(table(false, -1, true), (V{"a 1 0.250000", "c 1 0.250000", "b 2 0.500000"}));
  // Descending turns only the frequencies around: a still comes before c, because ties follow the
  // first record in both directions.
  EXPECT_EQ(table(false, -1, false), (V{"b 2 0.500000", "a 1 0.250000", "c 1 0.250000"}));
  // The cut comes after the ordering, so ascending with top 1 keeps one of the rarest values.
  EXPECT_EQ(table(false, 1, true), (V{"a 1 0.250000"}));
  EXPECT_EQ(table(false, 0, true), V{});
  // With case kept all four entries tie, so the order is that of the records, and a top of 9
  // beyond the four entries keeps them all.
  EXPECT_EQ(table(true, 9, false),
            (V{"a 1 0.250000", "b 1 0.250000", "B 1 0.250000", "c 1 0.250000"}));
  EXPECT_TRUE(FrequencyDistribution(Vs({"-"}), "v", false, -1, true).empty());
}

TEST(CountDistinctTest, CombinationsOfSeveralPaths) {
  // Ignoring case, the two John Doe records make one combination. Jane with a null last name makes
  // a second, and the empty record has only nulls and is not counted.
  const RecordRefs people =
      Refs({R"({"first":"John","last":"Doe"})", R"({"first":"john","last":"doe"})",
            R"({"first":"Jane"})", R"({})"});
  EXPECT_EQ(CountDistinct(people, {"first", "last"}, false), 2);
  EXPECT_EQ(CountDistinct(people, {"first", "last"}, true), 3);
  EXPECT_EQ(CountDistinct(people, {}, false), 0);
  EXPECT_EQ(CountDistinct({}, {"first"}, false), 0);
  // Every value under "*" combines with every value of the next path.
  EXPECT_EQ(CountDistinct(Refs({R"({"a":[1,2],"b":["x","y"]})"}), {"a.*", "b.*"}, false), 4);
  // Texts that look like the separators of other combinations stay apart.
  EXPECT_EQ(CountDistinct(Refs({R"({"a":"x:s:y","b":"z"})", R"({"a":"x","b":"y:s:z"})"}),
                          {"a", "b"}, true),
            2);
}

TEST(CountDistinctTest, CombinationsAreBounded) {
  std::string list = "[";
  for (int i = 0; i < 100; ++i) list += (i ? "," : "") + std::to_string(i);
  list += "]";
  const RecordRefs records = Refs({R"({"a":)" + list + "}"});
  // Naming one path twice pairs each of the 100 values with each other and itself, 100 * 100 =
  // 10,000, because (1, 2) and (2, 1) are different combinations.
  EXPECT_EQ(CountDistinct(records, {"a.*", "a.*"}, false), 10'000);
  try {
    // 100^4 combinations: refused before any of them is built.
    CountDistinct(records, {"a.*", "a.*", "a.*", "a.*"}, false);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("needs more than 1000000 value combinations"));
  }
}

TEST(GroupTest, GroupsByKeysInOrderOfFirstRecord) {
  // The last two records differ only in a missing member against a null one; both read as null and
  // share a group.
  const RecordRefs records =
      Refs({R"({"c":"Bonn"})", R"({"c":"Köln"})", R"({"c":"bonn"})", R"({})", R"({"c":null})"});
  auto ids = [](const std::vector<RecordRefs>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const RecordRefs& g : groups) out.push_back(IDs(g));
    return out;
  };
  using G = std::vector<std::vector<std::string>>;
  EXPECT_EQ(ids(Group(records, {"c"}, false)), (G{{"r0", "r2"}, {"r1"}, {"r3", "r4"}}));
  EXPECT_EQ(ids(Group(records, {"c"}, true)), (G{{"r0"}, {"r1"}, {"r2"}, {"r3", "r4"}}));
  EXPECT_EQ(ids(Group(records, {}, false)), (G{{"r0", "r1", "r2", "r3", "r4"}}));
  // A path that leads nowhere gives all records the same null key, hence one group.
  EXPECT_EQ(ids(Group(records, {"nowhere"}, false)), (G{{"r0", "r1", "r2", "r3", "r4"}}));
  // Without paths the one group exists even with no records, while with a path and no records
  // there is no group at all.
  EXPECT_EQ(ids(Group({}, {}, false)), G{{}});
  EXPECT_EQ(ids(Group({}, {"c"}, false)), G{});
}

TEST(SortTest, NumbersWhileEveryValueIsOneElseTexts) {
  // As numbers 9 < 10 < 100, but a single "x" turns all keys into texts, where "10" < "100" < "9".
  // In the row that ignores case, "A" and "a" are equal and keep their input order, r1 before r2.
  struct Case {
    const char* name;
    std::vector<std::string> values;
    std::vector<SortCriteria> criteria;
    std::vector<std::string> want;
  } cases[] = {
      {"numeric texts", {R"("10")", R"("9")", R"("100")"}, {{"v", true}}, {"r1", "r0", "r2"}},
      {"one text makes it textual",
       {R"("10")", R"("9")", R"("100")", R"("x")"},
       {{"v", true}},
       {"r0", "r2", "r1", "r3"}},
      {"NaN makes it textual", {"2", R"("nan")", "10"}, {{"v", true}}, {"r2", "r0", "r1"}},
      {"missing last ascending", {"-", "2", "1"}, {{"v", true}}, {"r2", "r1", "r0"}},
      {"missing first descending", {"1", "-", "2"}, {{"v", false}}, {"r1", "r2", "r0"}},
      {"texts ignore case", {R"("b")", R"("A")", R"("a")"}, {{"v", true}}, {"r1", "r2", "r0"}},
      {"no criteria keep the order", {"3", "1", "2"}, {}, {"r0", "r1", "r2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDs(Sort(Vs(c.values), c.criteria)), c.want) << c.name;
  }
  const RecordRefs two =
      Refs({R"({"a":1,"b":"x"})", R"({"a":0,"b":"y"})", R"({"a":1,"b":"z"})", R"({"a":0})"});
  // Ascending by a puts r1 and r3 first, tied at 0. Descending by b then places r3, which has no
  // b, before r1, and "z" of r2 before "x" of r0.
  EXPECT_EQ(IDs(Sort(two, {{"a", true}, {"b", false}})),
            (std::vector<std::string>{"r3", "r1", "r2", "r0"}));
}

TEST(SelectionTest, NewestOldestLimitFirstLast) {
  const RecordRefs records = Vs({R"("2024-05-01T10:00:00")", R"("2024-05-01T12:00:00+02:00")", "-",
                                 R"("2023-01-01T00:00:00Z")", R"("2024-05-01T08:00:00Z")"});
  EXPECT_EQ(Newest(records, "v")->ID, "r0");  // r1 is the same instant, later in the list
  EXPECT_EQ(Oldest(records, "v")->ID, "r3");
  EXPECT_EQ(Newest(records, "nowhere"), nullptr);
  const RecordRefs date_only = Vs({"\"2024-05-01\""});
  // A value that cannot be read as a time fails the call; it is not skipped as a missing one is.
  EXPECT_THROW(Oldest(date_only, "v"), Error);
  EXPECT_THROW(Newest(Vs({"20240501"}), "v"), Error);

  // An offset of 4 with the largest count must still give only r4, so the end may not be computed
  // as a plain offset + count, which would overflow.
  struct Case {
    int64_t count, offset;
    std::vector<std::string> want;
  } cases[] = {
      {2, 3, {"r3", "r4"}}, {2, 0, {"r0", "r1"}},
      {2, 4, {"r4"}},       {2, 5, {}},
      {0, 0, {}},           {-1, 0, {}},
      {2, -1, {}},          {std::numeric_limits<int64_t>::max(), 4, {"r4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDs(Limit(records, c.count, c.offset)), c.want) << c.count << " " << c.offset;
  }
  EXPECT_EQ(First(records)->ID, "r0");
  EXPECT_EQ(Last(records)->ID, "r4");
  // An empty list has to be tested before its ends are touched, as front and back of an empty
  // vector are undefined.
  EXPECT_EQ(First({}), nullptr);
  EXPECT_EQ(Last({}), nullptr);
}

}  // namespace
}  // namespace insights::record
