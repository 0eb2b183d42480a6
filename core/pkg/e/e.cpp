/*
 * Holds the core's namespaces, traits, error types and properties as members of one constant
 * object and hands out references to them. Whichever accessor runs first builds the whole object;
 * later calls return the same members, so they can be told apart by address. The typed readers at
 * the end fetch property values back out of an error through one shared helper.
 */
#include "core/pkg/e/e.h"

#include <any>
#include <exception>

#include "platform/errors/fault.h"

namespace core::e {
namespace {

// All of the catalogue in one object so that it is built in one go, in declaration order.
struct Catalogue {
  // Parents stand above their children because members are constructed in declaration order and a
  // child takes its parent's address.
  Namespace zembrio{"zembrio"};
  Namespace integration{"integration", &zembrio};
  Namespace snowflake{"snowflake", &integration};
  Namespace dispatcher{"dispatcher", &zembrio};

  // Traits must stay above the error types, whose initializers below take their addresses.
  Trait permanent{"permanent"};
  Trait is_public{"public"};

  ErrorType locked{zembrio, "locked"};
  ErrorType unlock_failed{zembrio, "unlock_failed"};
  ErrorType invalid_json{zembrio, "invalid_json", {&permanent}};
  ErrorType invalid_ddb_item{zembrio, "invalid_ddb_item", {&permanent}};
  ErrorType missing_data{zembrio, "missing_data", {&permanent}};
  ErrorType panic{zembrio, "panic", {&permanent}};
  ErrorType enrich_records_failed{zembrio, "enrich_records_failed"};
  ErrorType invalid_items_amount{zembrio, "invalid_items_amount"};
  ErrorType duplicate_ids{zembrio, "duplicate_ids", {&permanent}};
  // The label, not the member name, is what gets printed: zembrio.disassemble_many_errors, a text
  // the test pins.
  ErrorType disassemble_many_entities{zembrio, "disassemble_many_errors", {&permanent}};
  ErrorType snowflake_invalid_request{snowflake, "invalid_request", {&is_public}};
  ErrorType snowflake_ingest_invalid_id{snowflake, "ingest_invalid_id", {&is_public}};
  ErrorType snowflake_invalid_query_action{snowflake, "invalid_query_action"};
  ErrorType dispatcher_start_failed{dispatcher, "start_failed"};

  Property entity_id{"entity_id"};
  Property record_ids{"record_ids"};
  Property locked_entity_ids{"locked_entity_ids"};
  Property plan_key{"plan_key"};
};

// The function-local static is constructed on the first call, and the language makes concurrent
// first calls wait for it. Static initializers in other source files can therefore use the
// catalogue too, whatever order they run in.
const Catalogue& Get() {
  static const Catalogue catalogue;
  return catalogue;
}

template <typename T>
std::optional<T> PropertyAs(const platform::errors::Error& err, const Property& property) {
  std::optional<std::any> value = platform::errors::ExtractProperty(err, property);
  if (!value) return std::nullopt;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a value
  // stored as anything but exactly T reads as absent.
  if (const T* typed = std::any_cast<T>(&*value)) return *typed;
  return std::nullopt;
}

}  // namespace

const Namespace& ZembrioErrors() { return Get().zembrio; }
const Namespace& IntegrationErrors() { return Get().integration; }
const Namespace& SnowflakeErrors() { return Get().snowflake; }
const Namespace& DispatcherErrors() { return Get().dispatcher; }

const Trait& TraitPermanent() { return Get().permanent; }
const Trait& TraitPublic() { return Get().is_public; }

const ErrorType& Locked() { return Get().locked; }
const ErrorType& UnlockFailed() { return Get().unlock_failed; }
const ErrorType& InvalidJSON() { return Get().invalid_json; }
const ErrorType& InvalidDDBItem() { return Get().invalid_ddb_item; }
const ErrorType& MissingData() { return Get().missing_data; }
const ErrorType& Panic() { return Get().panic; }
const ErrorType& EnrichRecordsFailed() { return Get().enrich_records_failed; }
const ErrorType& InvalidItemsAmount() { return Get().invalid_items_amount; }
const ErrorType& DuplicateIDs() { return Get().duplicate_ids; }
const ErrorType& DisassembleManyEntities() { return Get().disassemble_many_entities; }
const ErrorType& SnowflakeInvalidRequest() { return Get().snowflake_invalid_request; }
const ErrorType& SnowflakeIngestInvalidID() { return Get().snowflake_ingest_invalid_id; }
const ErrorType& SnowflakeInvalidQueryAction() { return Get().snowflake_invalid_query_action; }
const ErrorType& DispatcherStartFailed() { return Get().dispatcher_start_failed; }

const Property& EntityID() { return Get().entity_id; }
const Property& RecordIDs() { return Get().record_ids; }
const Property& LockedEntityIDs() { return Get().locked_entity_ids; }
const Property& PlanKey() { return Get().plan_key; }

// make_exception_ptr gives the fault an exception to carry without a throw here. Converting it
// with Panic() is what brings the permanent trait along.
platform::errors::Error BrokenInvariant(const std::string& what) {
  return platform::errors::Fault(std::make_exception_ptr(platform::errors::Error(what)))
      .ToError(Panic());
}

std::optional<std::string> EntityIDOf(const platform::errors::Error& err) {
  return PropertyAs<std::string>(err, EntityID());
}
// A list attached empty comes back as an empty vector, which differs from nullopt, the answer when
// the property is not found.
std::optional<std::vector<std::string>> RecordIDsOf(const platform::errors::Error& err) {
  return PropertyAs<std::vector<std::string>>(err, RecordIDs());
}
std::optional<std::vector<std::string>> LockedEntityIDsOf(const platform::errors::Error& err) {
  return PropertyAs<std::vector<std::string>>(err, LockedEntityIDs());
}
std::optional<std::string> PlanKeyOf(const platform::errors::Error& err) {
  return PropertyAs<std::string>(err, PlanKey());
}

}  // namespace core::e
