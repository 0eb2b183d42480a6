/*
 * Holds ReadRecordLineWithoutData to plugin_api::RecordFromJson: a line it accepts must give the
 * same Record once the data is taken out of the comparison. One test feeds it lines made by
 * MarshalRecord; the other feeds it hand-written lines that must be refused, then unusual ones
 * that must still be accepted. A failed check prints the line that caused it.
 */
#include "core/internal/pkg/entio/record_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace core::entio {
namespace {

using platform::json::Json;
using plugin_api::Record;

// What the general reader gives for the line, data left out.
Record GeneralRead(const std::string& line) {
  Record record = plugin_api::RecordFromJson(Json::parse(line));
  // The reader under test leaves Data as a new Record has it, so the parsed data is replaced by an
  // empty object before the two are compared.
  record.Data = Json::object();
  return record;
}

TEST(RecordLineTest, TheWritersLinesReadAsTheGeneralReaderReadsThem) {
  Record full{.ID = "r-17",
              .Data = Json::parse(R"({"name":"A \"quoted\" {brace}","n":[1,2.5,{"x":null}]})"),
              .Meta = plugin_api::RecordMeta{}};
  full.Meta->SubmitTimestamp = platform::timefmt::Parse("2024-05-06T07:08:09.123456789Z");
  full.Meta->AssembleTimestamp = platform::timefmt::Parse("2024-05-06T07:08:10Z");
  full.Meta->Version = 3;
  full.Meta->ConsistencyIndex = {{"dob", {"r-17:1990:01", "r-17:\\:x"}}, {"empty", {}}};
  Record bare{.ID = "r-2", .Data = Json::object(), .Meta = plugin_api::RecordMeta{}};
  Record without_meta{.ID = "r-3", .Data = Json::parse(R"({"a":true})"), .Meta = std::nullopt};

  for (const Record& record : {full, bare, without_meta}) {
    // Both spellings of emptiness are tried: the "empty" index entry is written once as [] and
    // once as null.
    for (bool empty_as_null : {false, true}) {
      const std::string line = plugin_api::MarshalRecord(record, {.empty_as_null = empty_as_null});
      std::optional<Record> read = ReadRecordLineWithoutData(line);
      ASSERT_TRUE(read) << line;
      EXPECT_EQ(*read, GeneralRead(line)) << line;
      // Comparing with the source record as well guards against both readers losing the ID in the
      // same way.
      EXPECT_EQ(read->ID, record.ID);
    }
  }
}

TEST(RecordLineTest, OtherFormsAreLeftToTheGeneralReader) {
  // With the object around it this makes 101 levels inside the data, past the 64 the handler will
  // skip.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // A value can be refused for its spelling alone: 1.0 reaches number_float, which takes nothing
  // but the data, so it does not pass as version 1.
  const std::vector<std::string> refused = {
      R"({"ID":"a"})",
      R"({"id":"a","id":"b"})",
      R"({"id":"a","meta":{"version":1},"meta":null})",
      R"({"id":"a","extra":1})",
      R"({"id":5})",
      R"({"id":"a","meta":{"Version":1}})",
      R"({"id":"a","meta":{"version":1,"version":2}})",
      R"({"id":"a","meta":{"version":1.0}})",
      R"({"id":"a","meta":{"version":18446744073709551615}})",
      R"({"id":"a","meta":{"submitTimestamp":"yesterday"}})",
      R"({"id":"a","meta":{"consistencyIndex":{"k":[1]}}})",
      R"({"id":"a","meta":{"consistencyIndex":{"k":"v"}}})",
      R"({"id":"a","meta":{"consistencyIndex":{"k":["x"],"k":["y"]}}})",
      R"({"id":"a","meta":"m"})",
      R"({"id":"a","data":{"x":)" + deep + "}}",
      R"({"id":"a"} x)",
      R"({"id":"a")",
      "[1]",
      "null",
  };
  for (const std::string& line : refused) {
    EXPECT_FALSE(ReadRecordLineWithoutData(line)) << line;
  }

  // Nulls and data of any kind are read as the general reader reads them.
  const std::vector<std::string> accepted = {
      R"({"id":null,"data":null,"meta":null})",
      R"({"data":[1,{"y":[]}],"id":"a"})",
      R"({"id":"a","data":"text","meta":{"version":-2,"submitTimestamp":null,)"
      R"("consistencyIndex":{"k":[null,"v"],"n":null}}})",
      R"({"id":"a","meta":{"consistencyIndex":null,"version":9223372036854775807}})",
  };
  for (const std::string& line : accepted) {
    std::optional<Record> read = ReadRecordLineWithoutData(line);
    ASSERT_TRUE(read) << line;
    Json tree = Json::parse(line);
    if (tree.contains("data")) tree.erase("data");  // the general reader wants an object there
    EXPECT_EQ(*read, plugin_api::RecordFromJson(tree)) << line;
  }
}

}  // namespace
}  // namespace core::entio
