// The construction of the resolution core's dispatcher, kept in one place.
#pragma once

#include <memory>

#include "ozt/engine.h"
#include "server/cmd/local/serve.h"

namespace server::cmd::local {

// The in-memory dispatcher over engine with a process limit of 1, writing its entity events to
// events. Throws an Error when it cannot be built.
Backend NewDispatcher(std::shared_ptr<const ozt::Engine> engine,
                      std::shared_ptr<stream::EntityStreamSubscription> events);

}  // namespace server::cmd::local
