// Conversions between the GraphQL model and the dispatcher's records, and the feature flags that
// a client's selection implies.
#pragma once

#include <string>
#include <vector>

#include "plugin-api/api.h"
#include "plugin-api/dispatcher/types.h"
#include "server/graph/generated/resolvers.h"

namespace server::graph {

namespace gen = server::graph::generated;
namespace api = ::plugin_api;

// The dotted schema paths (aliases ignored) of every field selected below the field being
// resolved on ctx, a field before its children. Fails with "could not resolve GraphQL
// OperationContext" when ctx carries no operation.
std::vector<std::string> getQueriedFields(const gen::Context& ctx);

// Every flag set, true exactly when a path asks for what it governs.
api::Features fieldsToFeatures(const std::vector<std::string>& paths);

// Record inputs in their JSON form (gen::model::SubmitInput) to core records: the data taken
// over as it is, the ID its "id", no meta. A record ID holding a colon fails the whole list:
// "the record ID must not contain a colon, record id was: {}".
std::vector<api::Record> prepareForSubmission(std::vector<api::Json> records);

// A core record as the API shows it, decoded from its data; null for null.
gen::Ref<gen::model::Record> mapToCustomerRecord(const api::Record* record);
gen::RefList<gen::model::Record> mapToCustomerRecordList(const gen::model::APIRecordList& records);

// The entity for the executor; takes over the entity's lists and maps.
gen::Ref<gen::model::Entity> mapToCustomerEntity(api::Entity entity);

// Absent or null gives an empty list.
std::vector<api::FilterCondition> mapToAPIFilterCondition(
    const std::optional<gen::FilterConditions>& conditions);

std::optional<api::dispatcher::EntitySortCriteria> mapToEntitySortCriteria(
    const gen::model::SortCriteria* sort);

// The search parameters: the input's JSON form with the address always an object.
api::SearchParameters mapToSearchParameters(const gen::model::SearchParams* params);

}  // namespace server::graph
