/*
 * Runs the assembler with the plain finders and the in-memory merge against a test world. The
 * first test follows a whole preview, including the early return for stored IDs, and checks that
 * neither locks nor rows are left behind. The second calls the candidate lookup directly with
 * hand-made participants. Each store is closed before it is replaced or the test ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/assemble/steps.h"
#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/testworld/world.h"

namespace core::assemble {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Person;
using testing::Rec;
using testing::World;

// No event flags are given, so whether stored records may be updated depends on the store's
// settings alone.
Assembler PreviewAssembler() {
  return NewAssembler(EnrichAndMergeEntities, find::EntitiesByIDs, find::EntitiesByMultiSearch,
                      find::Duplicate, {});
}

std::vector<std::string> IDsOf(const std::vector<plugin_api::Record>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.IDWithVersion());
  return ids;
}

TEST(AssemblerTest, PreviewMergesInMemoryAndLocksNothing) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x")), Rec("r2", Person("Anna", "Smith", "b@x"))});
  w.Submit({Rec("r3", Person("Bob", "Jones", "c@x"))});
  std::string older = w.EntityOfRecord("r1");
  std::string younger = w.EntityOfRecord("r3");

  auto store = w.RunStore();
  // n1 fits the Smith entity and n2 the Jones entity; submitted as one batch, they draw both
  // entities together.
  std::optional<AssemblerResult> result = PreviewAssembler().Assemble(
      testing::Ctx(), *store,
      {Rec("n1", Person("Anna", "Smith", "d@x")), Rec("n2", Person("Bob", "Jones", "e@x"))});
  ASSERT_TRUE(result && result->Entity);
  EXPECT_EQ(result->Entity->ID, older);
  EXPECT_EQ(result->ObsoleteEntities.IDs(), std::vector<std::string>{younger});
  EXPECT_EQ(result->EntityEvent->Type, "MERGE");
  // The target's own records, then the merged entity's, then the submitted ones.
  EXPECT_THAT(IDsOf(result->Entity->Records), ElementsAre("r1", "r2", "r3", "n1", "n2"));
  EXPECT_THAT(store->locked_entities.AsSlice(), IsEmpty());
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  EXPECT_FALSE(w.RecordRow("n1"));
  // The merged entity exists only in the result: the stored one still has r1 and r2, not the five
  // records listed above.
  EXPECT_EQ(w.Entity(older).records.size(), 2u);  // nothing stored
  store->closer_registry.Close();

  // Stored IDs with updates off: only where they live.
  store = w.RunStore();
  // r3 is already stored, so collecting stops before any search and the result names its entity's
  // ID.
  result = PreviewAssembler().Assemble(testing::Ctx(), *store,
                                       {Rec("r3", Person("Bob", "Jones", "c@x"))});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->Entity);
  EXPECT_EQ(result->IgnoredRecordLocations, (std::map<std::string, std::string>{{"r3", younger}}));
  store->closer_registry.Close();
}

TEST(AssemblerTest, RectificationCandidatesAreReadFromTheFirstMatchHoldingThem) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x")), Rec("r2", Person("Bob", "Jones", "b@x"))});
  w.Submit({Rec("r3", Person("Carl", "Doe", "c@x"))});
  auto store = w.RunStore();
  Context ctx = testing::Ctx();

  Participants p;
  // The entity of r3 is deliberately put first, so that match order and candidate order differ.
  p.Matches = find::EntitiesByIDs(ctx, *store, {w.EntityOfRecord("r3")});
  model::EntityList second = find::EntitiesByIDs(ctx, *store, {w.EntityOfRecord("r1")});
  p.Matches.insert(p.Matches.end(), second.begin(), second.end());
  enrich::Header(ctx, p.Matches);
  // No match holds "unknown", and it is expected to be left out without an error.
  p.RectificationCandidates = {"r1", "r3", "unknown"};

  std::vector<plugin_api::Record> found = FindRectificationCandidateRecords(ctx, p);
  EXPECT_THAT(IDsOf(found), ElementsAre("r3", "r1"));  // in the order of their entities
  EXPECT_EQ(found[1].Data.at("first"), "Anna");        // read with their data
  store->closer_registry.Close();
}

}  // namespace
}  // namespace core::assemble
