// Resuming the execution plans that a killed process left in the persistent store.
#pragma once

#include <memory>

#include "core/pkg/client/eventjournal.h"
#include "core/pkg/client/store.h"
#include "server/internal/embedded/planrepo.h"

namespace server::cmd::local {

// Resumes every plan stored in plans, one after another in key order, each in a store derived
// from base: the plan is opened (which re-locks its entities and moves the files it writes to
// fresh keys), stored again in its resumed form, executed from its first command and deleted.
// A plan that cannot be decoded is logged and dropped; a plan whose resumption fails is logged,
// the locks it took are released and it is dropped, so that no entity stays locked for good. A
// resumption that meets damage or a lack of room (storedamage.h) is thrown instead, "could not
// resume the unfinished plan <key>: <cause>", the plan kept: no later plan is resumed.
// Answers the number of plans executed to the end.
//
// follow_ups, when given, takes the events that resumed plans write (such as the disassembly of
// outdated record versions) instead of the base's raw-data streams: they are only appended, and
// the caller works them off (ReplayJournal) once every plan is resumed. Queued at once, a worker
// would act on them while later plans are still to be resumed, out of their order; holding an
// entity that a later plan must re-lock, it would make that plan's resumption fail and the plan
// be dropped with its writes half done.
int ResumeStoredPlans(const platform::context::Context& ctx,
                      const std::shared_ptr<const core::client::Store>& base,
                      server::internal::embedded::ExecutionPlanRepo& plans,
                      std::shared_ptr<core::client::EventJournal> follow_ups = nullptr);

}  // namespace server::cmd::local
