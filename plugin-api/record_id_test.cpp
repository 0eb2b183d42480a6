/*
 * Pins the text formats with tables of inputs and expected results: references, edges and
 * duplicate keys are built, read and refused, and outside input is validated down to the wording
 * of some messages. Several rows fix forms that the readers accept but the builders do not write,
 * such as "a:+7" or an edge without a score. The tests share no state and can run in any order.
 */
#include "plugin-api/record_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "plugin-api/entity.h"
#include "plugin-api/record.h"

namespace plugin_api {
namespace {

using platform::errors::Error;

TEST(RecordIDTest, BuildAndParseReferences) {
  EXPECT_EQ(NewRecordID("a", 0), "a");
  EXPECT_EQ(NewRecordID("a", 2), "a:2");
  EXPECT_EQ(NewRecordID("a", -1), "a:-1");
  EXPECT_EQ(NewRecordIDWithVersion("a", 0), "a:0");

  struct Case {
    std::string reference;
    RecordRef want;
    std::optional<int64_t> optional_version;
  };
  // The optional version is absent just where the text has no colon. Signs and leading zeros are
  // accepted but not kept, so "a:007" would be written again as "a:7". The last two rows are the
  // ends of the 64-bit range.
  for (const Case& c : std::vector<Case>{
           {"a", {"a", 0}, std::nullopt},
           {"a:2", {"a", 2}, 2},
           {"a:-1", {"a", -1}, -1},
           {"a:0", {"a", 0}, 0},
           {"a:+7", {"a", 7}, 7},
           {"a:007", {"a", 7}, 7},
           {"", {"", 0}, std::nullopt},
           {":3", {"", 3}, 3},
           {"a:9223372036854775807", {"a", INT64_MAX}, INT64_MAX},
           {"a:-9223372036854775808", {"a", INT64_MIN}, INT64_MIN},
       }) {
    EXPECT_EQ(ParseRecordID(c.reference), c.want) << c.reference;
    OptionalVersionRef opt = ParseRecordIDWithOptionalVersion(c.reference);
    EXPECT_EQ(opt.ID, c.want.ID) << c.reference;
    EXPECT_EQ(opt.Version, c.optional_version) << c.reference;
  }
}

TEST(RecordIDTest, MalformedVersionsAreRefusedWithAnError) {
  // "a:1:2" splits at its first colon, which leaves the version "1:2". The last two numbers fail
  // at different steps: 9223372036854775808 fits 64 unsigned bits but is one above INT64_MAX,
  // while the longer one does not fit at all.
  for (const char* bad : {"a:", "a:x", "a:1x", "a:1:2", "a: 1", "a:1.0", "a:-",
                          "a:9223372036854775808", "a:99999999999999999999"}) {
    EXPECT_THROW(ParseRecordID(bad), Error) << bad;
    EXPECT_THROW(ParseRecordIDWithOptionalVersion(bad), Error) << bad;
    EXPECT_THROW(ValidateRecordReference(bad), Error) << bad;
  }
  // The loop above already requires the throw for this text; here only the wording matters.
  try {
    ParseRecordID("a:x");
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "invalid record reference \"a:x\": version \"x\" is not a whole number");
  }
}

TEST(RecordIDTest, ValidateOutsideInput) {
  EXPECT_NO_THROW(ValidateRecordID("rec-1"));
  EXPECT_NO_THROW(ValidateRecordReference("rec-1:3"));
  EXPECT_THROW(ValidateRecordID("a:1"), Error);
  // The explicit length is needed because a string built from the literal alone would end at the
  // NUL byte.
  EXPECT_THROW(ValidateRecordID(std::string("a\0b", 3)), Error);
  EXPECT_THROW(ValidateRecordReference(std::string("a\0b:1", 5)), Error);
  try {
    ValidateRecordID(std::string("a\0b", 3));
  } catch (const Error& e) {
    // The quoted ID shows the NUL byte as the visible escape \x00.
    EXPECT_EQ(e.Text(), "invalid record ID \"a\\x00b\": it must not contain a NUL byte");
  }
}

TEST(RecordIDTest, RecordTextsHoldNoNulByte) {
  const std::string nul("a\0b", 3);
  EXPECT_NO_THROW(
      ValidateRecordText("r", Json{{"firstName", "Ann"}, {"address", {{"city", "x"}}}}));
  struct Case {
    Json data;
    std::string message;
  } cases[] = {
      {Json{{"firstName", nul}}, "invalid record \"r\": firstName must not contain a NUL byte"},
      {Json{{"address", {{"postalCode", "1"}, {"city", nul}}}},
       "invalid record \"r\": address.city must not contain a NUL byte"},
      {Json{{"tags", {"x", nul}}}, "invalid record \"r\": tags.1 must not contain a NUL byte"},
  };
  // The paths expected are the member's name, names joined by a dot for a nested object, and for a
  // list the index counted from 0, so the second tag is "tags.1".
  for (const Case& c : cases) {
    try {
      ValidateRecordText("r", c.data);
      // Reached only when nothing was thrown; without it a missing Error would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), c.message);
    }
  }
}

TEST(RecordIDTest, RecordIDWithVersionAndHitIDs) {
  Record r{"a", Json::object(), std::nullopt};
  EXPECT_EQ(r.IDWithVersion(), "a");
  // Meta must hold a value before its Version can be set through the arrow.
  r.Meta = RecordMeta{};
  r.Meta->Version = 3;
  EXPECT_EQ(r.IDWithVersion(), "a:3");
  std::vector<std::string> ids = HitIDs(Hits{{"a:3", {"r1"}}, {"b", {"r2"}}, {"c:0", {}}});
  // Sorting keeps the check independent of the order in which HitIDs returns the IDs.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EdgeTest, NewEdge) {
  EXPECT_EQ(NewEdge("a", "b:2", "R1", 90), "a:0:b:2:R1:90");
  EXPECT_EQ(NewEdge("a:1", "b", "STATIC", 100), "a:1:b:0:STATIC:100");
  EXPECT_EQ(NewEdgeWithVersions("a", 0, "b", 0, "r", 255), "a:0:b:0:r:255");
  EXPECT_THROW(NewEdge("a:x", "b", "r", 1), Error);
}

TEST(EdgeTest, ParseEdge) {
  struct Case {
    std::string edge;
    EdgeParts want;
  };
  // Scores that are out of range, signed, empty or followed by other text all give 0, whereas a
  // score field left out gives 100.
  for (const Case& c : std::vector<Case>{
           // Six fields.
           {"a:0:b:2:R1:90", {"a", "b:2", "R1", 90}},
           {"a:0:b:3:r:90", {"a", "b:3", "r", 90}},
           {"a:1:b:0:r:0", {"a:1", "b", "r", 0}},
           {"a:0:b:0:r:255", {"a", "b", "r", 255}},
           {"a:0:b:0:R:300", {"a", "b", "R", 0}},
           {"a:0:b:0:R:-1", {"a", "b", "R", 0}},
           {"a:0:b:0:R:+5", {"a", "b", "R", 0}},
           {"a:0:b:0:R:", {"a", "b", "R", 0}},
           {"a:0:b:0:R:9x", {"a", "b", "R", 0}},
           {"a:0:b:0:R:90:7", {"a", "b", "R", 0}},
           // Five fields: score 100.
           {"a:0:b:0:R", {"a", "b", "R", 100}},
           {"a:4:b:5:R", {"a:4", "b:5", "R", 100}},
           // Three fields (the answer form): score 100.
           {"a:b:STATIC", {"a", "b", "STATIC", 100}},
       }) {
    EXPECT_EQ(ParseEdge(c.edge), c.want) << c.edge;
  }
  // One, two and four fields match no form; the last row has six, but its first version is no
  // number.
  for (const char* bad : {"a", "a:b", "a:0:b:0", "a:x:b:0:r:1"}) {
    EXPECT_THROW(ParseEdge(bad), Error) << bad;
  }
  // Round trip.
  EdgeParts p = ParseEdge(NewEdge("x:7", "y", "rule", 42));
  // The edge text in between is "x:7:y:0:rule:42"; the 0 written for "y" is dropped again on
  // reading.
  EXPECT_EQ(p, (EdgeParts{"x:7", "y", "rule", 42}));
}

TEST(DuplicateKeyTest, BuildAndParse) {
  EXPECT_EQ(NewDuplicateKey("b:3", "g"), "g:b:3");
  // An empty group still leaves its colon, so the key keeps three fields.
  EXPECT_EQ(NewDuplicateKey("b", ""), ":b:0");
  struct Case {
    std::string key;
    DuplicateKeyParts want;
  };
  for (const Case& c : std::vector<Case>{
           {"g:b:0", {"b", "g"}},
           {"g:b:3", {"b:3", "g"}},
           {":b:0", {"b", ""}},
           {"b", {"b", ""}},
           {"g:b", {"b", "g"}},
       }) {
    EXPECT_EQ(ParseDuplicateKey(c.key), c.want) << c.key;
  }
  // The field count is right here, so the Error comes from the version.
  EXPECT_THROW(ParseDuplicateKey("g:b:x"), Error);
}

}  // namespace
}  // namespace plugin_api
