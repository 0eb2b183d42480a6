/*
 * Checks that indexes made from an event's records equal those a rule set makes itself, and that
 * they are found just for the same rule set, reference and data. The tests build a store from a
 * rules file, make indexes for small events and look them up through the member and free
 * functions. The last one follows an event's indexes through the table, from Put to the single
 * Take that gets them.
 */
#include "core/internal/pkg/preindex/preindex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/internal/pkg/matchable/matchable.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"

namespace core::preindex {
namespace {

using platform::json::Json;
using ::testing::IsNull;
using ::testing::NotNull;
namespace dispatcher = plugin_api::dispatcher;

Context Ctx() { return Context::Background(); }

plugin_api::Record NewRecord(const std::string& id, Json data, int64_t version = 0) {
  plugin_api::Record record;
  record.ID = id;
  record.Data = std::move(data);
  // Version 0 leaves Meta unset, so the record's reference is its bare ID.
  if (version != 0) record.Meta = plugin_api::RecordMeta{.Version = version};
  return record;
}

class PreindexTest : public ::testing::Test {
 protected:
  PreindexTest() {
    // The path is relative, so the tests must run in a directory that holds testdata.
    std::ifstream in("testdata/rules.json");
    EXPECT_TRUE(in.good());
    store_ = client::NewStore(
        {client::WithOZTEngine(ozt::NewEngine(Ctx(), in)), client::WithMutatorRules()});
  }

  const client::RuleSetGroup& Group() const {
    return store_->mutation_rule_set_groups.at("default");
  }

  std::shared_ptr<client::Store> store_;
};

// An index made beforehand is the one the rule set makes of the same input, and is taken for
// nothing else: other data, another version, another rule set.
TEST_F(PreindexTest, FoundOnlyForTheInputItWasMadeOf) {
  dispatcher::AssembleEvent event = dispatcher::NewAssembleEvent(
      {NewRecord("r1", {{"name", "Ann Lee"}, {"email", "ann@example.org"}}),
       NewRecord("r2", {{"name", "Bob Ray"}})});
  auto indexes = Indexes::Make(Ctx(), event.Payload, {Group().Link, Group().Index});
  ASSERT_THAT(indexes, NotNull());
  // Two records under two rule sets make four entries.
  EXPECT_EQ(indexes->size(), 4u);

  // The assembly works on its own copies of the records.
  std::vector<plugin_api::Record> records = event.Records();
  for (plugin_api::Record& record : records) {
    for (const ozt::RuleSet* rule_set : {&Group().Link, &Group().Index}) {
      matchable::RecordInput input = matchable::Record(record);
      // The copied record has its data at another address, so this lookup succeeds through the
      // comparison by value.
      const ozt::index::Index* found = indexes->Find(*rule_set, input);
      ASSERT_THAT(found, NotNull()) << record.ID;
      EXPECT_EQ(found->AsStrings(), rule_set->Index(Ctx(), input).AsStrings()) << record.ID;
    }
  }

  struct Case {
    std::string name;
    plugin_api::Record record;
    // Null stands for the absent rule set, which the loop below puts in its place.
    const ozt::RuleSet* rule_set;
  };
  // Each case differs from an indexed input in one respect. The other version has the data of r1
  // but the reference "r1:2", and the other record has the data of r2 under an unknown ID.
  const std::vector<Case> misses = {
      {"other data", NewRecord("r1", {{"name", "Ann Leigh"}, {"email", "ann@example.org"}}),
       &Group().Link},
      {"other version", NewRecord("r1", records[0].Data, 2), &Group().Link},
      {"other record", NewRecord("r3", records[1].Data), &Group().Link},
      {"rule set not indexed with", records[0], &Group().Dedup},
      {"absent rule set", records[0], nullptr},
  };
  const ozt::RuleSet absent;
  // Taken by value because matchable::Record needs a record it may modify, which the const list
  // does not give.
  for (Case c : misses) {
    matchable::RecordInput input = matchable::Record(c.record);
    EXPECT_THAT(indexes->Find(c.rule_set != nullptr ? *c.rule_set : absent, input), IsNull())
        << c.name;
  }
}

// Three payloads hold no records to index: a null one, an empty record list and the input of a
// disassembly.
TEST_F(PreindexTest, NothingMadeWithoutRecords) {
  EXPECT_THAT(Indexes::Make(Ctx(), nullptr, {Group().Link}), IsNull());
  EXPECT_THAT(Indexes::Make(Ctx(), dispatcher::NewAssembleEvent({}).Payload, {Group().Link}),
              IsNull());
  dispatcher::AssembleEvent disassembly =
      dispatcher::NewDisassembleEvent(dispatcher::DisassembleInput{.RecordIDs = {"r1"}});
  EXPECT_THAT(Indexes::Make(Ctx(), disassembly.Payload, {Group().Link}), IsNull());
}

TEST_F(PreindexTest, FindLooksInTheIndexesOfTheEvent) {
  dispatcher::AssembleEvent event =
      dispatcher::NewAssembleEvent({NewRecord("r1", {{"name", "Ann Lee"}})});
  plugin_api::Record record = event.Records().front();
  matchable::RecordInput input = matchable::Record(record);

  EXPECT_THAT(Find(nullptr, Group().Link, input), IsNull());
  EXPECT_THAT(FindShared(nullptr, Group().Link, input), IsNull());
  std::shared_ptr<const Indexes> made = Indexes::Make(Ctx(), event.Payload, {Group().Link});
  EXPECT_THAT(Find(made.get(), Group().Link, input), NotNull());
  // Make was given the Link rule set alone, so the same input is not found under Index.
  EXPECT_THAT(Find(made.get(), Group().Index, input), IsNull());
  // The shared pointer points at the very index inside made and shares ownership of the whole set.
  EXPECT_EQ(FindShared(made, Group().Link, input).get(), Find(made.get(), Group().Link, input));
}

// The table hands the indexes of an event out once, to any copy of the event.
TEST_F(PreindexTest, TableHandsIndexesOutOnce) {
  Table table;
  dispatcher::AssembleEvent event =
      dispatcher::NewAssembleEvent({NewRecord("r1", {{"name", "Ann Lee"}})});
  // Equal records but a payload of its own; the table goes by the payload's address, so this event
  // must not get the indexes of the first.
  dispatcher::AssembleEvent other =
      dispatcher::NewAssembleEvent({NewRecord("r1", {{"name", "Ann Lee"}})});
  auto indexes = Indexes::Make(Ctx(), event.Payload, {Group().Link});

  table.Put(event, indexes);
  // Null indexes and an event without payload are both ignored, which leaves the one entry counted
  // below.
  table.Put(other, nullptr);
  table.Put(dispatcher::AssembleEvent{.Type = std::string(dispatcher::kAssemble)}, indexes);
  EXPECT_EQ(table.size(), 1u);

  EXPECT_THAT(table.Take(other), IsNull());
  // Copying an event copies the pointer to its payload, so the copy finds the entry of the
  // original.
  const dispatcher::AssembleEvent copy = event;
  EXPECT_EQ(table.Take(copy), indexes);
  EXPECT_THAT(table.Take(event), IsNull());
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace core::preindex
