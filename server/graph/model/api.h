// The shared record, entity, dispatcher and event types that the GraphQL schema binds to directly,
// under the names the GraphQL model uses for them.
#pragma once

#include "core/pkg/api/entity_event.h"
#include "plugin-api/api.h"
#include "plugin-api/dispatcher/types.h"

namespace server::graph::model {

namespace api = ::plugin_api;
namespace dispatcher = ::plugin_api::dispatcher;

// The entity events of the core, encoded as they are handed over.
using EntityEvent = ::core::api::EntityEvent;
using EntityEventData = ::core::api::EntityEventData;
using EntityInfo = ::core::api::EntityInfo;

}  // namespace server::graph::model
