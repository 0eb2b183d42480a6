// Resuming the execution plans that a killed process left in the persistent store.
#pragma once

#include <memory>

#include "core/pkg/client/store.h"
#include "server/internal/embedded/planrepo.h"

namespace server::cmd::local {

// Resumes every plan stored in plans, one after another in key order, each in a store derived
// from base: the plan is opened (which re-locks its entities and moves the files it writes to
// fresh keys), stored again in its resumed form, executed from its first command and deleted.
// A plan that cannot be decoded is logged and dropped; a plan whose resumption fails is logged,
// the locks it took are released and it is dropped, so that no entity stays locked for good.
// Answers the number of plans executed to the end.
int ResumeStoredPlans(const platform::context::Context& ctx,
                      const std::shared_ptr<const core::client::Store>& base,
                      server::internal::embedded::ExecutionPlanRepo& plans);

}  // namespace server::cmd::local
