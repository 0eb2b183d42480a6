/*
 * Runs the commands built by SendEntityEvents, SendDisassembleOutdated and
 * TriggerStateRectification against a TestStore and checks what reaches its recording streams and
 * the log. Each test executes a command on the store, then reads back the events, the metric lines
 * and the flush counts. Setting a stream's fail flag shows how far a command gets before the error
 * leaves Execute.
 */
#include "core/internal/pkg/execution/commands/notify_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/execution/commands/test_store.h"
#include "platform/log/log.h"

namespace core::commands {
namespace {

using testing::Ctx;
using ::testing::ElementsAre;
using testing::TestStore;

api::EntityInfo Info(const std::string& id) {
  return api::EntityInfo{
      .ID = id, .RecordIDs = {"r-" + id}, .ObsoleteRecordIDs = {}, .Insights = {}};
}

// Collects log lines while it lives. The installed callback holds this, so the destructor resets
// the output before lines is destroyed.
class PlainLines {
 public:
  PlainLines() {
    platform::log::SetOutput([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~PlainLines() { platform::log::SetOutput({}); }
  std::vector<std::string> lines;
};

TEST(SendEntityEventsTest, PrintsTheEntityCountChangeOfEveryEvent) {
  TestStore t;
  PlainLines out;
  SendEntityEvents({api::NewMergeEntityEvent(Info("a"), {"b", "c"}),
                    api::NewSplitEntityEvent({Info("a"), Info("b"), Info("c")}),
                    api::NewUpdateEntityEvent(Info("a")), api::NewCreateEntityEvent(Info("d")),
                    api::NewDeleteEntityEvent(Info("d"))})
      ->Execute(Ctx(), *t.store);
  std::vector<std::string> numbers;
  const std::string prefix = " METRIC EntityReport ";
  for (const auto& l : out.lines) {
    // "2006/01/02 15:04:05 METRIC EntityReport n\n"
    ASSERT_GT(l.size(), 19 + prefix.size()) << l;
    // Positions 4, 7, 10, 13 and 16 are the separators of the timestamp, so its form is checked
    // without depending on the clock.
    EXPECT_EQ(l.substr(4, 1) + l.substr(7, 1) + l.substr(10, 1) + l.substr(13, 1) + l.substr(16, 1),
              "// ::")
        << l;
    ASSERT_EQ(l.substr(19, prefix.size()), prefix) << l;
    ASSERT_EQ(l.back(), '\n');
    // The 20 covers the 19 timestamp characters and the line break. With the 21-character prefix,
    // a line ending in "-2\n" has 43 characters, and substr(40, 2) yields "-2".
    numbers.push_back(l.substr(19 + prefix.size(), l.size() - 20 - prefix.size()));
  }
  // Merging b and c into a turns three entities into one (-2), a split into three adds two, and an
  // update changes nothing.
  EXPECT_THAT(numbers, ElementsAre("-2", "2", "0", "1", "-1"));
  EXPECT_EQ(t.stream->Written().size(), 5u);
  EXPECT_EQ(t.stream->flushes, 1);
}

TEST(SendEntityEventsTest, AFailedWriteStopsAfterThatEventsMetricLine) {
  TestStore t;
  t.stream->fail = true;
  PlainLines out;
  EXPECT_THROW(
      SendEntityEvents({api::NewCreateEntityEvent(Info("a")), api::NewCreateEntityEvent(Info("b"))})
          ->Execute(Ctx(), *t.store),
      platform::errors::Error);
  // The metric line precedes the write, so the first event is logged although its write throws;
  // the second event and the flush are never reached.
  EXPECT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(t.stream->flushes, 0);
}

TEST(QueueCommandsTest, OutdatedVersionsGoInOneEventRectificationsOnePerRecord) {
  TestStore t;
  SendDisassembleOutdated({"a:0", "b:2"})->Execute(Ctx(), *t.store);
  // Take also empties the recorder, so the second Take below sees the rectification events alone.
  std::vector<plugin_api::dispatcher::AssembleEvent> events = t.raw->Take();
  ASSERT_EQ(events.size(), 1u);
  const auto& request = events[0].DisassembleRequest();
  EXPECT_EQ(events[0].Type, "DISASSEMBLE");
  EXPECT_THAT(request.RecordIDs, ElementsAre("a:0", "b:2"));
  EXPECT_TRUE(request.Edges.empty());
  EXPECT_FALSE(request.CreateConnectionBan);
  EXPECT_EQ(request.Meta->User, "core");
  EXPECT_EQ(request.Meta->Reason, "outdatedVersion");
  EXPECT_TRUE(events[0].Flags.empty());

  std::vector<plugin_api::Record> records;
  for (const char* id : {"x", "y", "z"}) records.push_back({.ID = id, .Data = {}, .Meta = {}});
  TriggerStateRectification(records)->Execute(Ctx(), *t.store);
  events = t.raw->Take();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].Type, "ASSEMBLE");
    ASSERT_EQ(events[i].Records().size(), 1u);
    EXPECT_EQ(events[i].Records()[0].ID, records[i].ID);
    EXPECT_THAT(events[i].Flags, ElementsAre("STATE_RECTIFICATION"));
  }
  // One flush for each of the two commands, however many events it wrote.
  EXPECT_EQ(t.raw->flushes, 2);

  t.raw->fail = true;
  EXPECT_THROW(SendDisassembleOutdated({"a:0"})->Execute(Ctx(), *t.store), platform::errors::Error);
}

}  // namespace
}  // namespace core::commands
