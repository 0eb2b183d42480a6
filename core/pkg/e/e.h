// The catalogue of the core's classified errors: the namespace tree under "zembrio", the traits
// "permanent" (retrying cannot help: the work goes to the dead-letter stream) and "public" (the
// message may be shown to callers), the error types and the properties errors carry. Every
// object is made once, on first use, and lives for the whole process; all are read-only.
//
// Printed names are the namespace's full name, a point and the type name: "zembrio.locked",
// "zembrio.integration.snowflake.invalid_request", "zembrio.dispatcher.start_failed".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace core::e {

using platform::errors::ErrorType;
using platform::errors::Namespace;
using platform::errors::Property;
using platform::errors::Trait;

// Namespaces.
const Namespace& ZembrioErrors();      // zembrio
const Namespace& IntegrationErrors();  // zembrio.integration
const Namespace& SnowflakeErrors();    // zembrio.integration.snowflake
const Namespace& DispatcherErrors();   // zembrio.dispatcher

// Traits.
const Trait& TraitPermanent();  // "permanent"
const Trait& TraitPublic();     // "public"

// Error types, in the order they are declared.
const ErrorType& Locked();                       // locked; always with EntityID
const ErrorType& UnlockFailed();                 // unlock_failed
const ErrorType& InvalidJSON();                  // invalid_json, permanent
const ErrorType& InvalidDDBItem();               // invalid_ddb_item, permanent
const ErrorType& MissingData();                  // missing_data, permanent
const ErrorType& Panic();                        // panic, permanent
const ErrorType& EnrichRecordsFailed();          // enrich_records_failed
const ErrorType& InvalidItemsAmount();           // invalid_items_amount
const ErrorType& DuplicateIDs();                 // duplicate_ids, permanent
const ErrorType& DisassembleManyEntities();      // disassemble_many_errors, permanent
const ErrorType& SnowflakeInvalidRequest();      // snowflake.invalid_request, public
const ErrorType& SnowflakeIngestInvalidID();     // snowflake.ingest_invalid_id, public
const ErrorType& SnowflakeInvalidQueryAction();  // snowflake.invalid_query_action
const ErrorType& DispatcherStartFailed();        // dispatcher.start_failed

// Properties; none appears in an error's text.
const Property& EntityID();         // "entity_id": std::string
const Property& RecordIDs();        // "record_ids": std::vector<std::string>
const Property& LockedEntityIDs();  // "locked_entity_ids": std::vector<std::string>
const Property& PlanKey();          // "plan_key": std::string

// A broken invariant met on purpose (a programming fault): the error a guard makes of a fault,
// e.Panic "recovering from panic: <what>, stack: <stack>", so that it ends the work as any fault
// does (permanent).
platform::errors::Error BrokenInvariant(const std::string& what);

// The value of a property an error carries, with its type; absent when the error carries none.
// Only these read the properties back, so the types above are kept in one place.
std::optional<std::string> EntityIDOf(const platform::errors::Error& err);
std::optional<std::vector<std::string>> RecordIDsOf(const platform::errors::Error& err);
std::optional<std::vector<std::string>> LockedEntityIDsOf(const platform::errors::Error& err);
std::optional<std::string> PlanKeyOf(const platform::errors::Error& err);

}  // namespace core::e
