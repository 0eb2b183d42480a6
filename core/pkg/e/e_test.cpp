/*
 * Checks the error catalogue through the platform's error functions: printed names, traits, type
 * identity, and what survives different kinds of wrapping. The first test walks a table of error
 * types and compares them pairwise. The second builds small chains by plain wrapping, typed
 * wrapping, decoration and joining, then reads them back, and the last covers the error made for a
 * broken invariant. Expected texts are literals, so a changed label or message format fails here.
 */
#include "core/pkg/e/e.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::e {
namespace {

namespace errors = platform::errors;

TEST(CatalogueTest, PrintedNamesAndTraits) {
  struct Case {
    const ErrorType& type;
    std::string name;
    bool permanent;
    bool is_public;
  };
  std::vector<Case> cases = {
      {Locked(), "zembrio.locked", false, false},
      {UnlockFailed(), "zembrio.unlock_failed", false, false},
      {InvalidJSON(), "zembrio.invalid_json", true, false},
      {InvalidDDBItem(), "zembrio.invalid_ddb_item", true, false},
      {MissingData(), "zembrio.missing_data", true, false},
      {Panic(), "zembrio.panic", true, false},
      {EnrichRecordsFailed(), "zembrio.enrich_records_failed", false, false},
      {InvalidItemsAmount(), "zembrio.invalid_items_amount", false, false},
      {DuplicateIDs(), "zembrio.duplicate_ids", true, false},
      {DisassembleManyEntities(), "zembrio.disassemble_many_errors", true, false},
      {SnowflakeInvalidRequest(), "zembrio.integration.snowflake.invalid_request", false, true},
      {SnowflakeIngestInvalidID(), "zembrio.integration.snowflake.ingest_invalid_id", false, true},
      {SnowflakeInvalidQueryAction(), "zembrio.integration.snowflake.invalid_query_action", false,
       false},
      {DispatcherStartFailed(), "zembrio.dispatcher.start_failed", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.FullName(), c.name);
    errors::Error err = c.type.New("m");
    EXPECT_EQ(err.Text(), c.name + ": m");
    EXPECT_EQ(errors::HasTrait(err, TraitPermanent()), c.permanent) << c.name;
    EXPECT_EQ(errors::HasTrait(err, TraitPublic()), c.is_public) << c.name;
    // Pairs each of the 14 types with all 14, itself included: 196 checks, of which only the 14 on
    // the diagonal expect a match. Types that share a namespace or a trait must still be told
    // apart. A failure prints c.name but not the other type.
    for (const Case& other : cases) {
      EXPECT_EQ(errors::IsOfType(err, other.type), &c.type == &other.type) << c.name;
    }
  }
  EXPECT_EQ(TraitPermanent().Label(), "permanent");
  EXPECT_EQ(TraitPublic().Label(), "public");
  EXPECT_EQ(EntityID().Label(), "entity_id");
  EXPECT_EQ(RecordIDs().Label(), "record_ids");
  EXPECT_EQ(LockedEntityIDs().Label(), "locked_entity_ids");
  EXPECT_EQ(PlanKey().Label(), "plan_key");
  EXPECT_EQ(ZembrioErrors().FullName(), "zembrio");
  EXPECT_EQ(SnowflakeErrors().FullName(), "zembrio.integration.snowflake");
  EXPECT_EQ(DispatcherErrors().FullName(), "zembrio.dispatcher");
}

TEST(CatalogueTest, ClassificationThroughWrapping) {
  // The value is passed as a std::string, not a literal, since EntityIDOf asks for exactly that
  // type.
  errors::Error locked = errors::WithProperty(
      Locked().Newf("entity {} is already locked ({})", "e1", "l1"), EntityID(), std::string("e1"));
  EXPECT_EQ(locked.Text(), "zembrio.locked: entity e1 is already locked (l1)");

  // A plain wrapper keeps the type visible but hides the property and the traits.
  errors::Error wrapped_locked = errors::Wrapf(locked, "could not lock: {}", locked.Text());
  EXPECT_TRUE(errors::IsOfType(wrapped_locked, Locked()));
  EXPECT_FALSE(EntityIDOf(wrapped_locked).has_value());
  EXPECT_EQ(EntityIDOf(locked), "e1");
  EXPECT_FALSE(PlanKeyOf(locked).has_value());

  // Wrapping through a catalogue type gives the result that type's traits, although the cause is a
  // plain untyped error.
  errors::Error invalid =
      InvalidJSON().Wrap(errors::Error("unexpected end"), "error while reading header");
  EXPECT_TRUE(errors::HasTrait(invalid, TraitPermanent()));
  EXPECT_FALSE(errors::HasTrait(errors::Wrapf(invalid, "x: {}", invalid.Text()), TraitPermanent()));

  // The run's decoration prints as what it decorates and keeps type, traits and properties.
  errors::Error decorated = errors::WithProperty(
      errors::WithProperty(errors::Decorate(invalid), PlanKey(), std::string("p1")), RecordIDs(),
      std::vector<std::string>{"r1", "r2"});
  EXPECT_EQ(decorated.Text(), invalid.Text());
  EXPECT_TRUE(errors::IsOfType(decorated, InvalidJSON()));
  EXPECT_TRUE(errors::HasTrait(decorated, TraitPermanent()));
  // PlanKey was attached first and lies beneath RecordIDs, so reading both shows that the lookup
  // goes down through outer property layers.
  EXPECT_EQ(PlanKeyOf(decorated), "p1");
  EXPECT_EQ(RecordIDsOf(decorated), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_FALSE(LockedEntityIDsOf(decorated).has_value());

  errors::Error release("release failed");
  errors::Error run = Locked().New("run failed");
  // The list order matters: the first error becomes the cause, and the second is only listed as
  // hidden. The result is optional, so ASSERT_TRUE ends the test before an empty one could be
  // dereferenced.
  auto unlock = UnlockFailed().WrapMany("could not release the locks", {release, run});
  ASSERT_TRUE(unlock.has_value());
  EXPECT_EQ(unlock->Text(),
            "zembrio.unlock_failed: could not release the locks, cause: release failed "
            "(hidden: zembrio.locked: run failed)");
}

TEST(CatalogueTest, ABrokenInvariantEndsAsAFault) {
  errors::Error broken = BrokenInvariant("no record list");
  EXPECT_TRUE(errors::IsOfType(broken, Panic()));
  EXPECT_TRUE(errors::HasTrait(broken, TraitPermanent()));
  // rfind from position 0 can match only at the start, so this is a prefix test; the stack text
  // that follows is left unchecked.
  EXPECT_EQ(broken.Text().rfind("zembrio.panic: recovering from panic: no record list, stack: ", 0),
            0u)
      << broken.Text();
}

}  // namespace
}  // namespace core::e
