/*
 * Checks which record IDs the event constructors keep, the exact JSON text of an event and its way
 * back, and the JSON round trip of a connection ban. The constructor tests pass versioned
 * references such as "b:1" and look at the lists in Data. The JSON test fills an event by hand
 * instead, because a constructor would stamp the current time and the text could not be compared.
 */
#include "core/pkg/api/entity_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pkg/api/connection_ban.h"

namespace core::api {
namespace {

using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(EntityEventTest, StripsVersionsAndKeepsEachRecordOnce) {
  EntityEvent ev = NewCreateEntityEvent({.ID = "e1", .RecordIDs = {"a", "b:1", "b:2"}});
  EXPECT_EQ(ev.Type, "CREATE");
  // Fatal checks, since the lines below dereference Data and index the list.
  ASSERT_TRUE(ev.Data);
  ASSERT_EQ(ev.Data->Entities.size(), 1u);
  EXPECT_THAT(ev.Data->Entities[0].RecordIDs, UnorderedElementsAre("a", "b"));
  EXPECT_THAT(ev.Data->Entities[0].ObsoleteRecordIDs, IsEmpty());
  EXPECT_THAT(ev.Data->ObsoleteEntities, IsEmpty());
}

TEST(EntityEventTest, ObsoleteRecordsStillPresentInTheCallAreDropped) {
  EntityEvent update =
      NewUpdateEntityEvent({.ID = "e1", .RecordIDs = {"a:2"}, .ObsoleteRecordIDs = {"a:1", "c"}});
  // The versions differ, but a:1 and a:2 are both record a, which is still present.
  EXPECT_THAT(update.Data->Entities[0].ObsoleteRecordIDs, ElementsAre("c"));

  // Here b is present in e1 and obsolete in e2, so it is dropped only if the filter looks across
  // both infos.
  EntityEvent split =
      NewSplitEntityEvent({{.ID = "e1", .RecordIDs = {"a", "b"}},
                           {.ID = "e2", .RecordIDs = {"c"}, .ObsoleteRecordIDs = {"b:3", "d"}}});
  ASSERT_EQ(split.Data->Entities.size(), 2u);
  EXPECT_EQ(split.Data->Entities[1].ID, "e2");
  EXPECT_THAT(split.Data->Entities[1].ObsoleteRecordIDs, ElementsAre("d"));
}

TEST(EntityEventTest, MergeAndDeleteCarryObsoleteInfos) {
  EntityEvent merge = NewMergeEntityEvent({.ID = "e1", .RecordIDs = {"a"}}, {"e2", "e3"});
  ASSERT_EQ(merge.Data->ObsoleteEntities.size(), 2u);
  EXPECT_EQ(merge.Data->ObsoleteEntities[1].ID, "e3");
  EXPECT_THAT(merge.Data->ObsoleteEntities[0].RecordIDs, IsEmpty());

  // With no record IDs present, nothing is dropped and x:1 is only stripped to x.
  EntityEvent del = NewDeleteEntityEvent({.ID = "e9", .ObsoleteRecordIDs = {"x:1", "y"}});
  EXPECT_THAT(del.Data->Entities, IsEmpty());
  auto [entities, records] = del.ObsoleteIDs();
  EXPECT_THAT(entities, ElementsAre("e9"));
  EXPECT_THAT(records, ElementsAre("x", "y"));
}

TEST(EntityEventTest, JsonForm) {
  EntityEvent ev;
  ev.Type = "UPDATE";
  ev.Timestamp = "2025-03-02T14:07:41Z";
  // Without Data and URL, both keys are missing rather than null.
  EXPECT_EQ(ev.MarshalJSON(), R"({"type":"UPDATE","timestamp":"2025-03-02T14:07:41Z"})");

  // One info and an empty second list show both empty forms: [] for record IDs, null for infos.
  ev.Data = EntityEventData{{{.ID = "e1", .RecordIDs = {"a"}}}, {}};
  std::string text = ev.MarshalJSON();
  EXPECT_EQ(
      text,
      R"({"type":"UPDATE","timestamp":"2025-03-02T14:07:41Z","data":{"entities":[{"id":"e1",)"
      R"("recordIDs":["a"],"obsoleteRecordIDs":[],"insights":null}],"obsoleteEntities":null}})");
  EntityEvent back = EntityEventFromJson(Json::parse(text));
  EXPECT_EQ(back.Type, ev.Type);
  // Holds only if the null "obsoleteEntities" reads back as an empty list.
  EXPECT_EQ(back.Data, ev.Data);
  EXPECT_FALSE(back.URL);
}

TEST(ConnectionBanTest, JsonRoundTrip) {
  // The half second in Time must survive writing and reading for the comparison below to hold.
  ConnectionBan ban{.Other = "e2",
                    .User = "u",
                    .Reason = "r",
                    .Time = platform::timefmt::Parse("2025-03-02T14:07:41.5Z")};
  platform::json::Writer w;
  WriteConnectionBan(w, ban);
  Json json = Json::parse(w.str());
  EXPECT_EQ(json["other"], "e2");
  EXPECT_EQ(ConnectionBanFromJson(json), ban);
  // An unreadable time must raise an error, not yield a ban with a default time.
  EXPECT_THROW(ConnectionBanFromJson(Json::parse(R"({"time":"yesterday"})")),
               platform::errors::Error);
}

}  // namespace
}  // namespace core::api
