/*
 * Checks the JSON forms of events in both directions and the text names of the enumerations.
 * Reading is driven by two tables, one of accepted inputs with their expected content and one of
 * refused inputs with their messages. A further test writes events, compares the exact text and
 * reads it back. Expected texts are compared in full, so a change in member order, null handling
 * or wording shows up here.
 */
#include "plugin-api/dispatcher/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "plugin-api/dispatcher/dispatcher.h"

namespace plugin_api::dispatcher {
namespace {

using platform::errors::Error;

TEST(AssembleEventTest, ReaderForms) {
  // Just one of the two id lists is compared per case, chosen by type; the other stays empty.
  struct Case {
    std::string name;
    std::string json;
    std::string type;
    std::vector<std::string> record_ids;       // for ASSEMBLE
    std::vector<std::string> disassemble_ids;  // for DISASSEMBLE
    std::vector<std::string> flags;
  };
  for (const Case& c : std::vector<Case>{
           {"legacy array of records",
            R"([{"id":"a","data":{"x":1}},{"id":"b"}])",
            "ASSEMBLE",
            {"a", "b"},
            {},
            {}},
           {"object form",
            R"({"type":"ASSEMBLE","payload":[{"id":"a"}],"flags":["STATE_RECTIFICATION"]})",
            "ASSEMBLE",
            {"a"},
            {},
            {"STATE_RECTIFICATION"}},
           {"member names in any case",
            R"({"Type":"ASSEMBLE","PAYLOAD":[{"ID":"a"}],"Flags":null})",
            "ASSEMBLE",
            {"a"},
            {},
            {}},
           {"null payload is an empty list",
            R"({"type":"ASSEMBLE","payload":null})",
            "ASSEMBLE",
            {},
            {},
            {}},
           {"disassemble",
            R"({"type":"DISASSEMBLE","payload":{"recordIDs":["a","b:2"]},"x":1})",
            "DISASSEMBLE",
            {},
            {"a", "b:2"},
            {}},
       }) {
    AssembleEvent event = ReadAssembleEvent(c.json);
    EXPECT_EQ(event.Type, c.type) << c.name;
    EXPECT_EQ(event.Flags, c.flags) << c.name;
    // The accessor for the other kind must throw and not return something empty, so each case
    // tries both.
    if (c.type == "ASSEMBLE") {
      std::vector<std::string> ids;
      for (const Record& r : event.Records()) ids.push_back(r.ID);
      EXPECT_EQ(ids, c.record_ids) << c.name;
      EXPECT_THROW(event.DisassembleRequest(), Error) << c.name;
    } else {
      EXPECT_EQ(event.DisassembleRequest().RecordIDs, c.disassemble_ids) << c.name;
      EXPECT_THROW(event.Records(), Error) << c.name;
    }
  }
}

// Covers both ways to fail: a readable object with an unusable type or payload, and input that
// drops to the legacy form and is no list of records either. The message shows which path was
// taken.
TEST(AssembleEventTest, ReaderErrors) {
  struct Case {
    std::string name;
    std::string json;
    // Left empty where the text comes from another reader and is not pinned down here.
    std::string message;  // empty: any message
  };
  for (const Case& c : std::vector<Case>{
           {"unknown type", R"({"type":"X","payload":[]})", "invalid type X"},
           {"lower-case type", R"({"type":"assemble","payload":[]})", "invalid type assemble"},
           {"no type", R"({"payload":[]})", "invalid type "},
           {"assemble without payload", R"({"type":"ASSEMBLE"})",
            "cannot read the payload of the ASSEMBLE event: it is missing"},
           {"assemble with an object payload", R"({"type":"ASSEMBLE","payload":{"id":"a"}})",
            "cannot read records: expected an array"},
           {"disassemble with a list payload", R"({"type":"DISASSEMBLE","payload":[1]})", ""},
           // Not the object form (type is no text), so the whole object is taken as a list of
           // records, which it is not.
           {"type of the wrong kind", R"({"type":5,"payload":[]})",
            "cannot read records: expected an array"},
           {"not JSON", "{nope", ""},
           {"a string", R"("ASSEMBLE")", "cannot read records: expected an array"},
       }) {
    // A try block instead of EXPECT_THROW, because the message is compared as well. Reaching
    // ADD_FAILURE means nothing was thrown; an exception of another type would escape the handler
    // and fail the test.
    try {
      ReadAssembleEvent(c.json);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.Text(), c.message) << c.name;
      }
    }
  }
}

TEST(AssembleEventTest, WriteAndReadBack) {
  // The meta value is left unset, which the expected text below shows as "meta":null.
  Record record{"a", platform::json::Parse(R"({"n":1})"), std::nullopt};
  AssembleEvent assemble = NewAssembleEvent({record}, {std::string(kStateRectification)});
  std::string text = MarshalAssembleEvent(assemble);
  // Compares raw text, not parsed JSON, so the order type, payload, flags is part of the check.
  EXPECT_EQ(text, R"({"type":"ASSEMBLE","payload":[{"id":"a","data":{"n":1},"meta":null}],)"
                  R"("flags":["STATE_RECTIFICATION"]})");
  AssembleEvent back = ReadAssembleEvent(text);
  EXPECT_TRUE(back.HasFlag(kStateRectification));
  // ASSERT stops the test here if the list has the wrong size, before element 0 is read.
  ASSERT_EQ(back.Records().size(), 1u);
  EXPECT_EQ(back.Records()[0].ID, "a");

  DisassembleInput request;
  // RecordIDs and the flags stay empty, to show that both are written as null and not as [].
  request.Edges = {{"a", "b:1"}};
  request.CreateConnectionBan = true;
  request.Meta = DisassembleMeta{"u", "r"};
  AssembleEvent disassemble = NewDisassembleEvent(request);
  text = MarshalAssembleEvent(disassemble);
  EXPECT_EQ(text,
            R"({"type":"DISASSEMBLE","payload":{"edges":[{"a":"a","b":"b:1"}],"recordIDs":null,)"
            R"("createConnectionBan":true,"meta":{"user":"u","reason":"r"}},"flags":null})");
  // The null written for recordIDs must read back as an empty list, or the two requests would
  // differ.
  EXPECT_EQ(ReadAssembleEvent(text).DisassembleRequest(), request);

  // Copies share the payload.
  AssembleEvent copy = assemble;
  // Compares addresses, not contents: equal but separately stored lists would fail.
  EXPECT_EQ(&copy.Records(), &assemble.Records());
}

// The names are fixed text used outside the program's own types, and their style differs:
// IN_PROGRESS and DESC, but hitScore and id. Each enumeration is checked in both directions with
// different values.
TEST(EnumerationsTest, TextForms) {
  EXPECT_EQ(ToString(AssemblyState::kInProgress), "IN_PROGRESS");
  EXPECT_EQ(ParseAssemblyState("READY"), AssemblyState::kReady);
  EXPECT_EQ(ToString(EntitySortField::kHitScore), "hitScore");
  EXPECT_EQ(ParseEntitySortField("id"), EntitySortField::kID);
  EXPECT_EQ(ToString(EntitySortDirection::kDesc), "DESC");
  EXPECT_EQ(ParseEntitySortDirection("ASC"), EntitySortDirection::kAsc);
  // Parsing is case-sensitive, and an empty text is an error instead of a default value.
  EXPECT_THROW(ParseEntitySortDirection("asc"), Error);
  EXPECT_THROW(ParseAssemblyState(""), Error);
}

}  // namespace
}  // namespace plugin_api::dispatcher
