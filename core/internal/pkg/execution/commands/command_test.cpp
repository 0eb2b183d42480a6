/*
 * Checks that commands written as JSON read back as the same kind with the same content, and that
 * malformed lists are refused with a telling error. Small builders supply records, entities and an
 * event with values that are easy to damage in transit. The first test sends a sample of each kind
 * through writing, reading and writing again; the second feeds hand-written JSON to the reader to
 * pin down its rules on letter case and its errors.
 */
#include "core/internal/pkg/execution/commands/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/model/location.h"
#include "platform/timefmt/timefmt.h"

namespace core::commands::command_test {
namespace {

using ::testing::HasSubstr;

// The data holds characters that some JSON writers escape and a number with a fraction, and the
// timestamp carries half a second, so lossy writing or reading would show in the compared text.
plugin_api::Record R(const std::string& id, int64_t version) {
  plugin_api::Record r{.ID = id, .Data = {{"email", "<a&b>@x"}, {"n", 1.5}}, .Meta = {}};
  // Meta starts out empty and must hold a value before its fields are set through the arrow.
  r.Meta = plugin_api::RecordMeta{};
  r.Meta->Version = version;
  r.Meta->SubmitTimestamp = platform::timefmt::Parse("2024-05-01T10:00:00.5Z");
  return r;
}

// The first node is the hub, joined by an edge to each later one: {"a", "b:1"} gives the single
// edge from a to b:1, while {"c"} gives none because the loop starts at 1. The current and old
// keys are built with different numbers, so mixing them up would be noticed.
std::shared_ptr<model::Entity> E(const std::string& id, std::vector<std::string> nodes) {
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = model::NewEntityLocation(id, 2);
  e->OldS3Key = model::NewEntityLocation(id, 1);
  e->Lock = "lock-1";
  e->Header = model::NewEntityHeader();
  for (size_t i = 1; i < nodes.size(); ++i) e->Header->AddEdge(nodes[0], nodes[i], "byEmail", 90);
  e->Header->Created = "2024-05-01T10:00:00Z";
  // The fraction and the +02:00 offset would be lost if reading normalised the time to whole
  // seconds or to UTC.
  e->Header->Updated = "2024-05-02T10:00:00.25+02:00";
  return e;
}

api::EntityEvent Event() {
  api::EntityEvent event = api::NewMergeEntityEvent(
      api::EntityInfo{.ID = "e1", .RecordIDs = {"a", "b"}, .ObsoleteRecordIDs = {}, .Insights = {}},
      {"e2"});
  return event;
}

// Every command kind, built as the plan builders build it, must read back into the same kind
// with the same JSON.
TEST(CommandListTest, EveryCommandSurvivesAJsonRoundTrip) {
  // These objects live until the test ends, which matters because some builders below receive
  // plain pointers to them.
  auto a = E("ent-a", {"a", "b:1"});
  plugin_api::Record r3 = R("r", 3);
  auto b = E("ent-b", {"c"});
  // A multi-command inside another makes the reader decode lists recursively.
  auto multi = CreateMultiCommand(
      {DeleteEntityEntrySilent("x"), CreateMultiCommand({ReleaseLocks({"ent-a"})})});
  // The literal "c\\:d" is the text c\:d, so a backslash before a colon has to pass through JSON
  // escaping unharmed.
  IndexRewrites rewrites{{"", {{"a", "b:1"}}}, {"names", {{"c\\:d", ""}}}};
  struct Case {
    std::string type;
    CommandPtr command;
  };
  std::vector<Case> cases = {
      {"CREATE_ENTITY_ENTRY", CreateEntityEntry(*a)},
      {"UPDATE_ENTITY_ENTRY", UpdateEntityEntry(*b, false)},
      {"DELETE_ENTITY_ENTRY", DeleteEntityEntrySilent("ent-b")},
      {"CREATE_RECORD_ENTRY", CreateRecordEntry(&r3, a.get())},
      {"UPDATE_RECORD_ENTRY", UpdateRecordEntry("r", "ent-a", "2024-05-01T10:00:00Z")},
      {"DELETE_RECORD_ENTRY", DeleteRecordEntrySilent("r")},
      {"DELETE_ENTITY", DeleteEntitySilent({a->S3Key, b->S3Key})},
      {"MULTI_COMMAND", multi},
      {"RELEASE_LOCKS", ReleaseLocks({"ent-a", "ent-b"})},
      {"CREATE_INDEX",
       [] {
         // The index is filled in directly on the command; the lambda, called on the spot, lets
         // these statements stand inside the initializer list.
         auto c = std::make_shared<CreateIndexCommand>();
         c->Index = {{"byEmail:a@x", {"a:0", "b\\:c:1"}}, {"byLast:doe", {"a:0"}}};
         return c;
       }()},
      {"MODIFY_INDEXES", ModifyIndexes(rewrites, {"z:2"})},
      {"SAVE_ENTITY", SaveEntity(a, {a, b}, {R("n", 0)})},
      {"SAVE_SPLIT_ENTITY", SaveSplitEntity(a, {b})},
      {"SEND_ENTITY_EVENTS", SendEntityEvents({Event(), api::NewSplitEntityEvent({})})},
      {"SEND_DISASSEMBLE_OUTDATED", SendDisassembleOutdated({"a:0", "b:3"})},
      {"DELETE_SNAPSHOTS", DeleteSnapshots({"ent-b"}, {"a", "b"})},
      {"TRIGGER_STATE_RECTIFICATION", TriggerStateRectification({R("a", 1), R("b", 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Stops the test here, since the lines below dereference the command.
    ASSERT_TRUE(c.command);
    EXPECT_EQ(c.command->TypeName(), c.type);
    std::string json = MarshalCommand(*c.command);
    // The closing quote belongs to the match: without it, DELETE_ENTITY would also be found in the
    // text of DELETE_ENTITY_ENTRY.
    EXPECT_THAT(json, HasSubstr("\"type\":\"" + c.type + "\""));
    // The reader accepts only lists, so the single object is wrapped in brackets.
    CommandList back = UnmarshalCommandList("[" + json + "]");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->TypeName(), c.type);
    // Comparing texts stands in for comparing commands: a written member that decoding dropped or
    // altered would make the second text differ.
    EXPECT_EQ(MarshalCommand(*back[0]), json);
  }
}

TEST(CommandListTest, ReadingIsCaseInsensitiveForKeysButExactForTypes) {
  // The two raw literals join into one JSON text. TYPE and EntityIds differ in case from the usual
  // spelling yet must be found, and the nested command shows that members of a multi-command are
  // decoded into their own kind.
  CommandList list = UnmarshalCommandList(
      R"([{"TYPE":"RELEASE_LOCKS","EntityIds":["e"]},{"type":"MULTI_COMMAND","commands":)"
      R"([{"type":"DELETE_RECORD_ENTRY","id":"r","silent":true}]}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<ReleaseLocksCommand>(list[0])->EntityIDs,
            std::vector<std::string>{"e"});
  auto multi = std::dynamic_pointer_cast<MultiCommand>(list[1]);
  ASSERT_TRUE(multi);
  ASSERT_EQ(multi->Commands.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<DeleteRecordEntryCommand>(multi->Commands[0])->Silent);

  EXPECT_TRUE(UnmarshalCommandList("null").empty());
  EXPECT_TRUE(UnmarshalCommandList("[]").empty());

  struct Bad {
    std::string text;
    std::string error;
  };
  // The type is matched by exact case, so release_locks fails although RELEASE_LOCKS is
  // registered. The nested bad type must surface with the same message as one at the top level.
  for (const Bad& bad : std::vector<Bad>{
           {R"([{"type":"release_locks"}])", "invalid type in command list: release_locks"},
           {R"([{"type":"NO_SUCH"},{"type":"RELEASE_LOCKS"}])",
            "invalid type in command list: NO_SUCH"},
           // Every element must be an object before any type is looked at.
           {R"([{"type":"NO_SUCH"}, 3])", "expected an object"},
           {R"([{"type":"MULTI_COMMAND","commands":[{"type":"x"}]}])",
            "invalid type in command list: x"},
           {R"([{"type":"RELEASE_LOCKS","entityIDs":"e"}])", "entityIDs"},
           {R"([{"type":"RELEASE_LOCKS")", ""},
       }) {
    SCOPED_TRACE(bad.text);
    try {
      UnmarshalCommandList(bad.text);
      // Reached only when the bad text was accepted; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "no error";
    } catch (const platform::errors::Error& err) {
      EXPECT_THAT(err.Text(), HasSubstr(bad.error));
    }
  }
}

}  // namespace
}  // namespace core::commands::command_test
